#include "xml/kt_xml.h"

#include <algorithm>
#include <cstring>

namespace {

// Zeroes the leading bytes of an object. A count beyond the object is cut
// to its size, so that no neighbouring memory is overwritten.
template <class T>
void ZeroLeading(T* object, unsigned int size) {
  std::memset(static_cast<void*>(object), 0, std::min<std::size_t>(size, sizeof(T)));
}

}  // namespace

KtXmlElement::KtXmlElement() : element_(nullptr) {}
KtXmlElement::KtXmlElement(tinyxml2::XMLElement* element) : element_(element) {}
KtXmlElement::~KtXmlElement() = default;
KtXmlElement& KtXmlElement::operator=(const KtXmlElement& other) {
  element_ = other.element_;
  return *this;
}
void KtXmlElement::__autoclassinit2(unsigned int size) { ZeroLeading(this, size); }

KtXmlAttribute::KtXmlAttribute(tinyxml2::XMLAttribute* attribute) : attribute_(attribute) {}
KtXmlAttribute::~KtXmlAttribute() = default;
KtXmlAttribute& KtXmlAttribute::operator=(const KtXmlAttribute& other) {
  attribute_ = other.attribute_;
  return *this;
}
void KtXmlAttribute::__autoclassinit2(unsigned int size) { ZeroLeading(this, size); }

KtXMLDocument::KtXMLDocument() : handle_(0) {}
void KtXMLDocument::__autoclassinit2(unsigned int size) { ZeroLeading(this, size); }
