// Handle classes for tinyxml2 nodes, exported for other modules of the
// suite. The library itself never uses them. The wrappers never own what
// they point to.
#pragma once

#include <cstdint>

#include "export.h"

namespace tinyxml2 {
class XMLElement;
class XMLAttribute;
}  // namespace tinyxml2

class AMBREL_API KtXmlElement {
 public:
  KtXmlElement();
  KtXmlElement(tinyxml2::XMLElement* element);  // NOLINT: implicit, as exported
  ~KtXmlElement();
  KtXmlElement(const KtXmlElement&) = default;
  KtXmlElement& operator=(const KtXmlElement& other);
  // Zeroes the first `size` bytes at the object: the caller's object size,
  // which may exceed this class's.
  void __autoclassinit2(unsigned int size);

  tinyxml2::XMLElement* element() const { return element_; }

 private:
  tinyxml2::XMLElement* element_;
};

class AMBREL_API KtXmlAttribute {
 public:
  KtXmlAttribute(tinyxml2::XMLAttribute* attribute);  // NOLINT: implicit, as exported
  ~KtXmlAttribute();
  KtXmlAttribute(const KtXmlAttribute&) = default;
  KtXmlAttribute& operator=(const KtXmlAttribute& other);
  void __autoclassinit2(unsigned int size);

  tinyxml2::XMLAttribute* attribute() const { return attribute_; }

 private:
  tinyxml2::XMLAttribute* attribute_;
};

class AMBREL_API KtXMLDocument {
 public:
  KtXMLDocument();
  void __autoclassinit2(unsigned int size);

  std::uint32_t handle() const { return handle_; }

 private:
  std::uint32_t handle_;
};
