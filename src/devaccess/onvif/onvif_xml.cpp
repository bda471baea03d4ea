/*
 * Namespace-agnostic helpers over pugixml trees. Elements are matched by the part of their name
 * after the last colon. A lookup that finds nothing returns an empty node, which the next helper
 * accepts, so chained lookups need no checks in between.
 */
#include "devaccess/onvif/onvif_xml.h"

#include <cctype>
#include <cstring>

namespace devaccess::onvif {

std::string_view LocalName(const char* qualified) {
  const char* colon = std::strrchr(qualified, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(qualified);
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  return {};
}

// A missing step yields an empty node, and it stays empty through the remaining steps because it
// has no children.
pugi::xml_node ChildPath(pugi::xml_node node, std::initializer_list<std::string_view> path) {
  for (std::string_view step : path) node = Child(node, step);
  return node;
}

pugi::xml_node Descendant(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (LocalName(c.name()) == local) return c;
    // This is a pre-order search: an element's own subtree is searched before its later siblings.
    if (pugi::xml_node found = Descendant(c, local)) return found;
  }
  return {};
}

std::string Text(pugi::xml_node node) {
  std::string_view t = node.child_value();
  size_t a = 0, b = t.size();
  while (a < b && std::isspace(static_cast<unsigned char>(t[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(t[b - 1]))) --b;
  return std::string(t.substr(a, b - a));
}

bool TextIsTrue(pugi::xml_node node) {
  std::string t = Text(node);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "true" || t == "1";
}

}  // namespace devaccess::onvif
