// The XML handle classes' members under the names and the calling
// convention of the platform's own compiler, for the modules built with it:
// `this` in ECX, the arguments on the stack, removed by the callee, and
// constructors and assignments handing `this` back in EAX, which such
// callers may use. Ambrel.def exports each under its decorated name.

#include <new>

#include "xml/kt_xml.h"

#define AMBREL_THISCALL __attribute__((thiscall))
// GCC warns that thiscall is meant for members, and applies it all the same
// (ECX for `this`, the callee removes the arguments): what these need.
#pragma GCC diagnostic ignored "-Wattributes"

extern "C" {

// KtXmlElement
AMBREL_THISCALL KtXmlElement* KtXmlElementConstruct(KtXmlElement* self) {
  return new (self) KtXmlElement();
}
AMBREL_THISCALL KtXmlElement* KtXmlElementConstructFrom(KtXmlElement* self,
                                                        tinyxml2::XMLElement* element) {
  return new (self) KtXmlElement(element);
}
AMBREL_THISCALL void KtXmlElementDestroy(KtXmlElement* self) { self->~KtXmlElement(); }
AMBREL_THISCALL KtXmlElement* KtXmlElementAssign(KtXmlElement* self, const KtXmlElement* other) {
  return &(*self = *other);
}
AMBREL_THISCALL void KtXmlElementAutoClassInit2(KtXmlElement* self, unsigned int size) {
  self->__autoclassinit2(size);
}

// KtXmlAttribute
AMBREL_THISCALL KtXmlAttribute* KtXmlAttributeConstructFrom(KtXmlAttribute* self,
                                                            tinyxml2::XMLAttribute* attribute) {
  return new (self) KtXmlAttribute(attribute);
}
AMBREL_THISCALL void KtXmlAttributeDestroy(KtXmlAttribute* self) { self->~KtXmlAttribute(); }
AMBREL_THISCALL KtXmlAttribute* KtXmlAttributeAssign(KtXmlAttribute* self,
                                                     const KtXmlAttribute* other) {
  return &(*self = *other);
}
AMBREL_THISCALL void KtXmlAttributeAutoClassInit2(KtXmlAttribute* self, unsigned int size) {
  self->__autoclassinit2(size);
}

// KtXMLDocument
AMBREL_THISCALL KtXMLDocument* KtXMLDocumentConstruct(KtXMLDocument* self) {
  return new (self) KtXMLDocument();
}
AMBREL_THISCALL void KtXMLDocumentAutoClassInit2(KtXMLDocument* self, unsigned int size) {
  self->__autoclassinit2(size);
}

}  // extern "C"
