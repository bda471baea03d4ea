#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// Devices spell namespace prefixes as they like (tt:, tds:, none): every
// lookup here goes by local name.
namespace devaccess::onvif {

std::string_view LocalName(const char* qualified);

// The first child element with this local name, or an empty node.
pugi::xml_node Child(pugi::xml_node node, std::string_view local);
// Child(Child(node, a), b)...
pugi::xml_node ChildPath(pugi::xml_node node, std::initializer_list<std::string_view> path);
// The first element of this local name anywhere below node (depth first).
pugi::xml_node Descendant(pugi::xml_node node, std::string_view local);
// The element's text without surrounding blanks ("" for an empty node).
std::string Text(pugi::xml_node node);
// "true"/"1" (blanks and case ignored).
bool TextIsTrue(pugi::xml_node node);

template <typename Visit>
void ForEachChild(pugi::xml_node node, std::string_view local, Visit visit) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) visit(c);
}

}  // namespace devaccess::onvif
