// Parsing, compact and file-form printing, integer attributes and the
// element helpers.
#include "xml/xml.h"

#include <cstring>
#include <string>

#include "xml/markup_depth.h"

namespace norv {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// TinyXML keeps its own byte-order-mark flag private, so ParseDocument
// stores this address as the user data of a document whose text began with
// a mark.  Like TinyXML's flag it stays with the document and its copies.
char parsedWithByteOrderMark;

void Indent(int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 4, ' ');
}

void PrintNode(const TiXmlNode& node, int depth, std::string& out);

// Comments and unknown nodes: indented, their value between its marks.
void PrintIndented(int depth, const char* open, const TiXmlNode& node,
                   const char* close, std::string& out) {
  Indent(depth, out);
  out += open;
  out += node.Value();
  out += close;
}

// TinyXML's file form, laid out as TiXmlDocument::SaveFile lays it out
// node for node (TiXmlPrinter places text and CDATA differently).
// Childless: <a />; one text child: <a>text</a>; else one line per child
// that is not text, and the end tag on a line of its own.
void PrintElement(const TiXmlElement& element, int depth, std::string& out) {
  Indent(depth, out);
  out += '<';
  out += element.Value();
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr;
       a = a->Next()) {
    out += ' ';
    a->Print(nullptr, depth, &out);
  }
  const TiXmlNode* first = element.FirstChild();
  if (first == nullptr) {
    out += " />";
    return;
  }
  out += '>';
  if (first == element.LastChild() && first->ToText() != nullptr) {
    PrintNode(*first, depth + 1, out);
  } else {
    for (const TiXmlNode* child = first; child != nullptr;
         child = child->NextSibling()) {
      if (child->ToText() == nullptr) out += '\n';
      PrintNode(*child, depth + 1, out);
    }
    out += '\n';
    Indent(depth, out);
  }
  out += "</";
  out += element.Value();
  out += '>';
}

void PrintText(const TiXmlText& text, int depth, std::string& out) {
  if (text.CDATA()) {
    out += '\n';
    Indent(depth, out);
    out += "<![CDATA[";
    out += text.Value();
    out += "]]>\n";
    return;
  }
  std::string encoded;
  TiXmlBase::EncodeString(text.ValueStr(), &encoded);
  out += encoded.c_str();
}

void PrintNode(const TiXmlNode& node, int depth, std::string& out) {
  switch (node.Type()) {
    case TiXmlNode::TINYXML_ELEMENT:
      PrintElement(*node.ToElement(), depth, out);
      break;
    case TiXmlNode::TINYXML_TEXT:
      PrintText(*node.ToText(), depth, out);
      break;
    case TiXmlNode::TINYXML_DECLARATION:
      node.ToDeclaration()->Print(nullptr, depth, &out);
      break;
    case TiXmlNode::TINYXML_COMMENT:
      PrintIndented(depth, "<!--", node, "-->", out);
      break;
    case TiXmlNode::TINYXML_UNKNOWN:
      PrintIndented(depth, "<", node, ">", out);
      break;
    default:
      break;
  }
}

}  // namespace

bool ParseDocument(TiXmlDocument& document, const char* text) {
  document.Clear();
  document.ClearError();
  if (!MarkupWithinDepth(text, kMaxParseDepth)) {
    // TinyXML's error table has no entry for nesting; the generic error
    // leaves the document in the error state that callers test.
    document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr,
                      TIXML_ENCODING_UNKNOWN);
    return false;
  }
  document.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  if (text != nullptr && std::strncmp(text, kByteOrderMark, 3) == 0) {
    document.SetUserData(&parsedWithByteOrderMark);
  }
  return !document.Error();
}

std::string PrintCompact(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  node.Accept(&printer);
  return printer.Str();
}

std::string PrintFileForm(const TiXmlDocument& document) {
  std::string out;
  if (document.GetUserData() == &parsedWithByteOrderMark) {
    out += kByteOrderMark;
  }
  for (const TiXmlNode* node = document.FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    PrintNode(*node, 0, out);
    out += '\n';
  }
  return out;
}

TiXmlDeclaration EmptyDeclaration() { return TiXmlDeclaration("", "", ""); }

bool ReadIntAttribute(const TiXmlElement& element, const char* name,
                      int* value) {
  if (name == nullptr || value == nullptr) return false;
  int read = 0;
  if (element.QueryIntAttribute(name, &read) != TIXML_SUCCESS) return false;
  *value = read;
  return true;
}

void WriteIntAttribute(TiXmlElement& element, const char* name, int value) {
  if (name != nullptr) element.SetAttribute(name, value);
}

void SelectElements(const TiXmlNode* context, const char* path,
                    std::vector<TiXmlElement*>& out) {
  if (context == nullptr || path == nullptr) return;
  std::vector<std::string> segments;
  std::string rest(path);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      segments.push_back(rest);
      rest.clear();
    } else {
      segments.push_back(rest.substr(0, slash));
      rest.erase(0, slash + 1);
    }
  }
  if (segments.empty()) return;

  // The helpers hand out writable elements; the caller owns the tree.
  std::vector<TiXmlNode*> level(1, const_cast<TiXmlNode*>(context));
  for (const std::string& segment : segments) {
    std::vector<TiXmlNode*> next;
    if (!segment.empty()) {
      for (TiXmlNode* node : level) {
        for (TiXmlElement* child = node->FirstChildElement(segment);
             child != nullptr; child = child->NextSiblingElement(segment)) {
          next.push_back(child);
        }
      }
    }
    level.swap(next);
    if (level.empty()) return;
  }
  for (TiXmlNode* node : level) out.push_back(node->ToElement());
}

TiXmlElement* FindOrCreateChild(TiXmlNode* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  TiXmlElement* child = parent->FirstChildElement(name);
  if (child != nullptr) return child;
  child = new TiXmlElement(name);
  parent->LinkEndChild(child);
  return child;
}

TiXmlElement* FindChildByAttribute(TiXmlNode* parent, const char* name,
                                   const char* attribute, const char* value) {
  if (parent == nullptr || name == nullptr || attribute == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  const std::string attributeName(attribute);
  for (TiXmlElement* child = parent->FirstChildElement(name);
       child != nullptr; child = child->NextSiblingElement(name)) {
    const std::string* found = child->Attribute(attributeName);
    if (found != nullptr && *found == value) return child;
  }
  return nullptr;
}

TiXmlElement* FindOrCreateChildByAttribute(TiXmlNode* parent,
                                           const char* name,
                                           const char* attribute,
                                           const char* value) {
  if (parent == nullptr || name == nullptr || attribute == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  TiXmlElement* child = FindChildByAttribute(parent, name, attribute, value);
  if (child != nullptr) return child;
  // Linked first, so that the tree owns it should setting the attribute
  // run out of memory.
  child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  child->SetAttribute(attribute, value);
  return child;
}

TiXmlElement* FindOrCreateChildByNumber(TiXmlNode* parent, const char* name,
                                        const char* attribute, int number) {
  if (parent == nullptr || name == nullptr || attribute == nullptr) {
    return nullptr;
  }
  for (TiXmlElement* child = parent->FirstChildElement(name);
       child != nullptr; child = child->NextSiblingElement(name)) {
    int read = 0;
    if (ReadIntAttribute(*child, attribute, &read) && read == number) {
      return child;
    }
  }
  TiXmlElement* child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  WriteIntAttribute(*child, attribute, number);
  return child;
}

}  // namespace norv
