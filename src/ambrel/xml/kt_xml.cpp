#include "xml/kt_xml.h"

#include <cstring>

namespace {

// Zeroes the first `size` bytes at the object. The count is the caller's
// own object size, which may be that of a larger object that begins with
// this one, so it is taken as given.
template <class T>
void ZeroLeading(T* object, unsigned int size) {
  std::memset(static_cast<void*>(object), 0, size);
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
