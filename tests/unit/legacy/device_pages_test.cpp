/*
 * Table-driven checks of the two page scrapers. FtpPortFromPage must return the ftpp input's value
 * only when it is a whole decimal number from 0 to 65535, and 0 otherwise. ConfigFromParafile must
 * copy exactly the text between the readonly text area's opening tag and its closing tag, and must
 * leave the output empty when either part is missing.
 */
#include "devaccess/legacy/device_pages.h"

#include <gtest/gtest.h>

using namespace devaccess::legacy;

namespace {

TEST(DevicePages, FtpPortForms) {
  const struct {
    const char* page;
    int port;
  } cases[] = {
      {"<input name=ftpp value=2121>", 2121},
      {"<input type=text name=\"ftpp\" value=\"21\" size=5>", 21},
      {"<input name=ftpp size=5 value=\"65535\">", 65535},
      {"<input name=ftpp value=\"0\">", 0},
      {"<input name=ftpp value=\"-21\">", 0},
      {"<input name=ftpp value=\"65536\">", 0},
      {"<input name=ftpp value=\"99999999999999\">", 0},
      {"<input name=ftpp value=\"21a\">", 0},
      {"<input name=ftpp value=", 0},
      {"<input name=ftpp>", 0},
      {"<input name=ftpport2 value=\"21\">", 21},  // the marker is a prefix match, as devices write it
      {"<input name=http value=\"80\">", 0},
      {"", 0},
  };
  // Streaming the page into the failure message identifies the failing row, since the table rows
  // carry no other label.
  for (const auto& c : cases) EXPECT_EQ(FtpPortFromPage(c.page), c.port) << c.page;
}

TEST(DevicePages, ParafileMarkers) {
  std::string out = "junk";
  ASSERT_TRUE(ConfigFromParafile("<textarea name=c rows=3 readonly>[a]\n<k>\nv\n</textarea>", out));
  EXPECT_EQ(out, "[a]\n<k>\nv\n");
  // "readonly>" before the text area does not count.
  ASSERT_TRUE(ConfigFromParafile("readonly><textarea name=c readonly>x</textarea>", out));
  EXPECT_EQ(out, "x");
  for (const char* page : {"<html>no area</html>", "<textarea name=c>[a]</textarea>",
                           "<textarea name=c readonly>[a]\n<k>\nv cut by the buffer", "readonly>x</textarea>"}) {
    EXPECT_FALSE(ConfigFromParafile(page, out)) << page;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
