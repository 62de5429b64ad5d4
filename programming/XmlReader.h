#pragma once

// A strict, non-validating XML 1.0 pull reader for a UTF-8 document held in
// memory, enough for data files such as the mobile broadband provider
// database: elements, attributes, character data (text, CDATA sections, the
// five predefined entities and character references).
//
// Passed over: the XML declaration (which may name UTF-8 only), comments,
// processing instructions, and a DOCTYPE without an internal subset. A DOCTYPE
// with one is refused, so no declared entity is ever expanded. Names are not
// read as namespaces: they compare as written ("xml:lang"). A UTF-8 byte order
// mark may start the document.
//
// The first fault in the document stops the reader, with where it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

class XmlReader {
  public:
    enum class Token { StartOfDocument, StartElement, EndElement, Text, EndOfDocument, Error };

    struct Attribute {
        std::string_view Name;
        std::string Value; // references replaced, blanks made spaces
    };

    // `document` must outlive the reader.
    explicit XmlReader(std::string_view document);

    // Reads the next token. After EndOfDocument or Error, the same again. An
    // empty element (<a/>) gives a StartElement and an EndElement.
    Token Next();
    Token Current() const { return Current_; }

    // The element's name at StartElement and EndElement.
    std::string_view Name() const { return Name_; }
    // The start tag's attributes in the order written (at StartElement).
    const std::vector<Attribute>& Attributes() const { return Attributes_; }
    // The value of the start tag's attribute `name`, or null.
    const std::string* AttributeValue(std::string_view name) const;
    // The character data at Text: line breaks as "\n", references replaced.
    // Adjacent text and CDATA sections may come as separate tokens.
    const std::string& Text() const { return Text_; }

    // Reads up to the next start tag within the current element: true there;
    // false at an end tag, the end of the document or a fault.
    bool NextStartElement();
    // At StartElement: reads up to the element's end tag.
    void SkipElement();
    // At StartElement: the element's own character data, with its child
    // elements (and their text) passed over; reads up to its end tag.
    std::string ElementText();

    // Stops the reader with `why` at the current token, as a fault of the
    // document there.
    void Fail(std::string why);

    bool HasError() const { return Current_ == Token::Error; }
    // The fault in a few English words; empty when none.
    const std::string& Error() const { return Error_; }
    // Where the fault is, both from 1: the line, and the column in characters.
    std::size_t ErrorLine() const { return ErrorLine_; }
    std::size_t ErrorColumn() const { return ErrorColumn_; }

  private:
    struct Open {
        std::string_view Name;
        std::size_t At; // the start tag's '<'
    };
    enum class Where { Prolog, Content, Epilog };

    Token Read();
    Token ReadStartTag();
    Token ReadEndTag();
    Token ReadText();
    Token ReadCData();
    void ReadAttributeValue(std::string_view name, std::string& value);
    void ReadReference(std::string& out);
    void SkipComment();
    void SkipProcessingInstruction();
    void ReadXmlDeclaration();
    void SkipDoctype();
    std::string_view ReadName(std::string_view what);
    std::string_view ReadQuoted(std::string_view what);
    bool SkipBlanks();
    void Expect(char c, std::string_view what);
    bool StartsWith(std::string_view s) const;
    bool AtEnd() const { return Pos_ >= Doc_.size(); }
    std::size_t LineOf(std::size_t at) const;
    [[noreturn]] void Fault(std::size_t at, std::string why) const;
    [[noreturn]] void EndFault(std::string why) const;
    void Stop(std::size_t at, std::string why);

    std::string_view All_;        // the document after its byte order mark
    std::string_view Doc_;        // All_ up to its first character that is not allowed
    std::size_t BadAt_;           // where that character is, All_.size() when none
    std::string BadWhy_;          // and what is wrong with it
    std::size_t Pos_ = 0;         // the next byte to read
    std::size_t TokenAt_ = 0;     // where the current token starts
    Where Where_ = Where::Prolog; // before, inside or after the root element
    bool SeenDoctype_ = false;    // only one, before the root
    bool PendingEnd_ = false;     // an empty element's end is the next token
    Token Current_ = Token::StartOfDocument;
    std::vector<Open> Open_; // the elements open, the innermost last
    std::string_view Name_;
    std::vector<Attribute> Attributes_;
    std::string Text_;
    std::string Error_;
    std::size_t ErrorLine_ = 0;
    std::size_t ErrorColumn_ = 0;
};

} // namespace zivive
