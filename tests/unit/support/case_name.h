#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// Names each instance of a parametrised test after its case's `name` field,
// so a failing case reads "Cases/XmlParse.X/EndTagMismatch", not ".../7".
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace test_support
