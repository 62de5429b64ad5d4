/*
 * Splits a document into tokens, one for each call of Next, and stops at the first fault. The
 * constructor checks the characters of the whole document and cuts Doc_ before the first bad one,
 * so the parsing functions work on valid text. Read chooses a parsing function by the part of the
 * document it is in and by the next bytes; that function moves Pos_ on and fills Name_,
 * Attributes_ or Text_. A fault is thrown from any depth, and Next turns it into the Error token
 * with its line and column. Names stay views into the caller's document, while values and text are
 * built as strings.
 */
#include "XmlReader.h"

#include "Utf8.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zivive {

namespace {

// Thrown inside the reader to stop at the first fault; Next() catches it.
struct XmlFault {
    std::size_t At;
    std::string Why;
};

// Pads to at least four digits: 0xB gives "U+000B", 0x1FFFF gives "U+1FFFF". Even eight digits fit
// in the buffer.
std::string Hex(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// XML 1.0's Char: what a document may hold, as text or by reference.
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string WhyNotAllowed(char32_t c) {
    if (c == 0) {
        return "a NUL character, which XML does not allow";
    }
    return "the character " + Hex(c) + ", which XML does not allow";
}

// Where the first character of `doc` that is not valid UTF-8 or not an XML
// Char is (with why), or doc.size().
std::size_t FirstBadChar(std::string_view doc, std::string& why) {
    std::size_t i = 0;
    while (i < doc.size()) {
        const auto byte = static_cast<unsigned char>(doc[i]);
        // ASCII is judged without decoding. This test has to agree with IsXmlChar, which also
        // allows just tab, line feed and carriage return below 0x20.
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
                why = WhyNotAllowed(byte);
                return i;
            }
            ++i;
            continue;
        }
        std::string_view rest = doc.substr(i);
        const auto c = utf8::TakeChar(rest);
        if (!c) {
            why = "bytes that are not UTF-8";
            return i;
        }
        if (!IsXmlChar(*c)) {
            why = WhyNotAllowed(*c);
            return i;
        }
        // `rest` is what remains of `doc` after the character, so the difference in sizes is the
        // offset of the next one.
        i = doc.size() - rest.size();
    }
    return doc.size();
}

// Where the first of `stops` is in `text` from `from` on, or text.size().
// (find_first_of looks each byte up in the set with memchr: slow on long text.)
template <char... stops> std::size_t FindStop(std::string_view text, std::size_t from) {
    // Going byte by byte is enough for UTF-8 as long as the stops are ASCII: no byte of a
    // multi-byte character is below 0x80.
    while (from < text.size() && ((text[from] != stops) && ...)) {
        ++from;
    }
    return from;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameStart(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Folds ASCII letters only, whatever the locale. Texts of different lengths compare unequal, since
// both ends are given to std::equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A character, not a one-character text, in front: GCC 12 at -O3 (the
// mingw-w64 build) takes "<" + std::string for an overlapping copy.
std::string Tag(std::string_view name) {
    return '<' + std::string(name) + '>';
}

} // namespace

XmlReader::XmlReader(std::string_view document) : All_(utf8::WithoutByteOrderMark(document)) {
    // Tested first for the sake of the message: the mark's bytes would otherwise be reported as
    // bytes that are not UTF-8. With BadAt_ at 0, Doc_ is empty and the first Next() gives this
    // reason.
    if (utf8::IsUtf16(All_)) {
        BadAt_ = 0;
        BadWhy_ = "UTF-16 text, where UTF-8 is due";
    } else {
        BadAt_ = FirstBadChar(All_, BadWhy_);
    }
    // A bad character is not reported yet. The tokens before it are still handed out, and the
    // fault comes when reading gets to the cut. Offsets in Doc_ and All_ are the same, as both
    // start at the same byte.
    Doc_ = All_.substr(0, BadAt_);
}

// The pointer goes into Attributes_, so it holds only until the next start tag is read.
// ReadStartTag also uses this search to find an attribute given twice.
const std::string* XmlReader::AttributeValue(std::string_view name) const {
    for (const Attribute& attribute : Attributes_) {
        if (attribute.Name == name) {
            return &attribute.Value;
        }
    }
    return nullptr;
}

XmlReader::Token XmlReader::Next() {
    if (Current_ == Token::EndOfDocument || Current_ == Token::Error) {
        return Current_;
    }
    try {
        // When Read throws, Current_ is not assigned here; Stop sets it to Error. Name_, Text_ and
        // Attributes_ may then hold the half-read token.
        Current_ = Read();
    } catch (XmlFault& fault) {
        Stop(fault.At, std::move(fault.Why));
    }
    return Current_;
}

// Made for loops over child elements. The caller has to read each child to its end, with
// SkipElement, ElementText or a loop of its own: in <a><b/><c/></a>, a second call straight after
// <b/> returns false at the end of b, not true at c.
bool XmlReader::NextStartElement() {
    for (;;) {
        switch (Next()) {
        case Token::StartElement:
            return true;
        case Token::Text:
            break;
        default:
            return false;
        }
    }
}

void XmlReader::SkipElement() {
    // The depth starts at 1 for the element already entered. In <a><b/></a> it goes 1, 2, 1, 0,
    // and the loop ends with a's end tag as the current token. A fault ends it too, through the
    // default case.
    for (int depth = 1; depth > 0;) {
        switch (Next()) {
        case Token::StartElement:
            ++depth;
            break;
        case Token::EndElement:
            --depth;
            break;
        case Token::Text:
            break;
        default:
            return;
        }
    }
}

std::string XmlReader::ElementText() {
    std::string text;
    for (;;) {
        switch (Next()) {
        case Token::Text:
            text += Text_;
            break;
        case Token::StartElement:
            // Takes the child's end tag as well, so an EndElement seen by this loop is the
            // element's own. <a>x<b>y</b>z</a> gives "xz".
            SkipElement();
            break;
        default:
            // Also reached on a fault, with the text gathered so far; HasError() tells the two
            // apart.
            return text;
        }
    }
}

// An earlier fault is kept, so a caller may report a missing value without asking first whether
// the reader had already stopped.
void XmlReader::Fail(std::string why) {
    if (!HasError()) {
        Stop(TokenAt_, std::move(why));
    }
}

void XmlReader::Stop(std::size_t at, std::string why) {
    Current_ = Token::Error;
    Error_ = std::move(why);
    ErrorLine_ = LineOf(at);
    // The column counts characters: every byte but UTF-8's continuation bytes.
    std::size_t lineStart = at;
    // Looks in All_, not Doc_, though `at` may come from either. In <a>é&x; the '&' is at byte 5,
    // after four characters, so its column is 5.
    while (lineStart > 0 && All_[lineStart - 1] != '\n' && All_[lineStart - 1] != '\r') {
        --lineStart;
    }
    ErrorColumn_ = 1 + static_cast<std::size_t>(std::count_if(
                           All_.begin() + static_cast<std::ptrdiff_t>(lineStart),
                           All_.begin() + static_cast<std::ptrdiff_t>(at),
                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Counts from the start of the document at each call, which is affordable because it is used just
// to describe a fault. In "\r\n" the '\r' is passed over and the '\n' counts, so the pair is one
// line break.
std::size_t XmlReader::LineOf(std::size_t at) const {
    // A line ends with "\n", "\r\n" or a "\r" alone.
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < All_.size(); ++i) {
        if (All_[i] == '\n' || (All_[i] == '\r' && (i + 1 >= All_.size() || All_[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// Parsing functions see the cut in Doc_ as the end of the document. For <a> followed by a NUL,
// Read would complain of an element still open; the NUL at BadAt_ 3 is reported instead.
void XmlReader::Fault(std::size_t at, std::string why) const {
    // A fault found where the readable text stops is the character there.
    if (BadAt_ < All_.size() && at >= BadAt_) {
        throw XmlFault{BadAt_, BadWhy_};
    }
    throw XmlFault{at, std::move(why)};
}

void XmlReader::EndFault(std::string why) const {
    Fault(Doc_.size(), std::move(why));
}

bool XmlReader::StartsWith(std::string_view s) const {
    return Doc_.substr(Pos_).starts_with(s);
}

bool XmlReader::SkipBlanks() {
    const std::size_t from = Pos_;
    while (!AtEnd() && IsBlank(Doc_[Pos_])) {
        ++Pos_;
    }
    return Pos_ > from;
}

// At the end of Doc_ the fault is placed at Pos_, so Fault can still put a bad character's reason
// in place of this one.
void XmlReader::Expect(char c, std::string_view what) {
    if (AtEnd() || Doc_[Pos_] != c) {
        Fault(Pos_, "expected " + std::string(what));
    }
    ++Pos_;
}

std::string_view XmlReader::ReadName(std::string_view what) {
    const std::size_t start = Pos_;
    while (!AtEnd()) {
        const char b = Doc_[Pos_];
        // A digit, '-' or '.' counts only after the first character. Whatever fails here, a blank
        // or '=' included, goes through the full test below, which ends the name.
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' ||
            (Pos_ > start && ((b >= '0' && b <= '9') || b == '-' || b == '.'))) {
            ++Pos_; // the usual ASCII name character
            continue;
        }
        std::string_view rest = Doc_.substr(Pos_);
        const char32_t c = *utf8::TakeChar(rest); // Doc_ is valid UTF-8
        if (!(Pos_ == start ? IsNameStart(c) : IsNameChar(c))) {
            break;
        }
        Pos_ = Doc_.size() - rest.size();
    }
    if (Pos_ == start) {
        Fault(Pos_, "expected " + std::string(what));
    }
    // A view of the document, not a copy, which is why Name_, Open_ and Attributes_ can keep names
    // without owning them.
    return Doc_.substr(start, Pos_ - start);
}

// Gives the text between the quotes as written, with no references replaced. The other kind of
// quote may stand inside it.
std::string_view XmlReader::ReadQuoted(std::string_view what) {
    if (AtEnd() || (Doc_[Pos_] != '"' && Doc_[Pos_] != '\'')) {
        Fault(Pos_, "expected " + std::string(what) + " in quotes");
    }
    const char quote = Doc_[Pos_++];
    const std::size_t end = Doc_.find(quote, Pos_);
    if (end == std::string_view::npos) {
        EndFault("the document ends inside " + std::string(what));
    }
    const std::string_view text = Doc_.substr(Pos_, end - Pos_);
    Pos_ = end + 1;
    return text;
}

XmlReader::Token XmlReader::Read() {
    // An empty element's end has no bytes of its own, so this comes before anything looks at Pos_.
    // TokenAt_ stays at the start tag, and a Fail() here points there.
    if (PendingEnd_) {
        PendingEnd_ = false;
        Name_ = Open_.back().Name;
        Open_.pop_back();
        if (Open_.empty()) {
            Where_ = Where::Epilog;
        }
        return Token::EndElement;
    }
    for (;;) {
        if (Where_ == Where::Content) {
            TokenAt_ = Pos_;
            if (AtEnd()) {
                // Open_ has an entry whenever Where_ is Content: ReadStartTag pushes before it
                // sets Content, and both places that pop move on to Epilog once it is empty.
                const Open& open = Open_.back();
                EndFault("the document ends with " + Tag(open.Name) + " of line " +
                         std::to_string(LineOf(open.At)) + " still open");
            }
            if (Doc_[Pos_] != '<') {
                return ReadText();
            }
            if (StartsWith("</")) {
                return ReadEndTag();
            }
            if (StartsWith("<!--")) {
                // A skipped comment or processing instruction gives no token but does split the
                // text: <a>x<!--c-->y</a> gives "x" and "y" as two Text tokens.
                SkipComment();
                continue;
            }
            if (StartsWith("<![CDATA[")) {
                return ReadCData();
            }
            if (StartsWith("<?")) {
                SkipProcessingInstruction();
                continue;
            }
            // Has to follow the tests for comments and CDATA sections, which start with "<!" as
            // well.
            if (StartsWith("<!")) {
                Fault(Pos_, "a declaration inside an element");
            }
            return ReadStartTag();
        }

        // Before and after the root element: markup and blanks only.
        SkipBlanks();
        TokenAt_ = Pos_;
        if (AtEnd()) {
            if (Where_ == Where::Prolog) {
                EndFault("the document has no element");
            }
            return Token::EndOfDocument;
        }
        if (StartsWith("<!--")) {
            SkipComment();
        } else if (StartsWith("<?")) {
            SkipProcessingInstruction();
        } else if (StartsWith("<!DOCTYPE")) {
            if (Where_ == Where::Epilog) {
                Fault(Pos_, "a DOCTYPE after the root element");
            }
            if (SeenDoctype_) {
                Fault(Pos_, "a second DOCTYPE");
            }
            SkipDoctype();
        } else if (Where_ == Where::Prolog && Doc_[Pos_] == '<') {
            // Other markup before the root, such as "</" or "<!ELEMENT", ends up here too and
            // fails in ReadName for want of a name.
            return ReadStartTag();
        } else if (Where_ == Where::Epilog) {
            // The longer beginnings are tested first, since all three start with '<'.
            Fault(Pos_, StartsWith("</")    ? "an end tag after the root element's end"
                        : StartsWith("<!")  ? "a declaration after the root element"
                        : Doc_[Pos_] == '<' ? "a second root element"
                                            : "text after the root element");
        } else {
            Fault(Pos_, "text before the root element");
        }
    }
}

XmlReader::Token XmlReader::ReadStartTag() {
    const std::size_t start = Pos_;
    ++Pos_; // '<'
    Name_ = ReadName("an element's name after '<'");
    Attributes_.clear();
    for (;;) {
        // Remembered because a blank is optional before '>' or "/>" but required before an
        // attribute: <a b="1"c="2"> is a fault at c.
        const bool blank = SkipBlanks();
        if (AtEnd()) {
            EndFault("the document ends inside the tag " + Tag(Name_));
        }
        if (Doc_[Pos_] == '>') {
            ++Pos_;
            break;
        }
        if (StartsWith("/>")) {
            Pos_ += 2;
            PendingEnd_ = true;
            break;
        }
        if (!blank) {
            Fault(Pos_, "expected a blank, '>' or '/>' in the tag " + Tag(Name_));
        }
        const std::size_t nameAt = Pos_;
        const std::string_view name = ReadName("an attribute's name");
        // Searched before the new attribute is added, or it would find itself.
        if (AttributeValue(name) != nullptr) {
            Fault(nameAt, "the attribute " + std::string(name) + " twice in " + Tag(Name_));
        }
        SkipBlanks();
        Expect('=', "'=' after an attribute's name");
        SkipBlanks();
        Attributes_.push_back({name, std::string()});
        // The value is built in place. The reference into Attributes_ holds because nothing is
        // added to the vector until ReadAttributeValue returns.
        ReadAttributeValue(name, Attributes_.back().Value);
    }
    // An empty element is pushed as well; the next Read() pops it through PendingEnd_.
    Open_.push_back({Name_, start});
    Where_ = Where::Content;
    return Token::StartElement;
}

void XmlReader::ReadAttributeValue(std::string_view name, std::string& value) {
    if (AtEnd() || (Doc_[Pos_] != '"' && Doc_[Pos_] != '\'')) {
        Fault(Pos_, "expected the value of " + std::string(name) + " in quotes");
    }
    const char quote = Doc_[Pos_++];
    for (;;) {
        // The closing quote is a template argument, so each kind needs its own call. The other
        // quote is not a stop and is copied as ordinary text.
        const std::size_t next = quote == '"'
                                     ? FindStop<'"', '<', '&', '\t', '\n', '\r'>(Doc_, Pos_)
                                     : FindStop<'\'', '<', '&', '\t', '\n', '\r'>(Doc_, Pos_);
        if (next == Doc_.size()) {
            EndFault("the document ends inside the value of " + std::string(name));
        }
        value.append(Doc_, Pos_, next - Pos_);
        Pos_ = next;
        const char c = Doc_[Pos_];
        if (c == quote) {
            ++Pos_;
            return;
        }
        if (c == '<') {
            Fault(Pos_, "a '<' in the value of " + std::string(name));
        }
        if (c == '&') {
            // Characters from a reference go straight into the value, past the checks of this
            // loop: "&#10;" stays a line feed where a written one becomes a space, and "&lt;"
            // gives the '<' that may not be written.
            ReadReference(value);
            continue;
        }
        // A blank written as it is becomes a space; "\r\n" is one line break.
        value += ' ';
        ++Pos_;
        if (c == '\r' && !AtEnd() && Doc_[Pos_] == '\n') {
            ++Pos_;
        }
    }
}

void XmlReader::ReadReference(std::string& out) {
    const std::size_t start = Pos_;
    ++Pos_; // '&'
    if (!AtEnd() && Doc_[Pos_] == '#') {
        ++Pos_;
        // Only a small 'x' marks hexadecimal. "&#X41;" fails for want of digits.
        const bool hex = !AtEnd() && Doc_[Pos_] == 'x';
        if (hex) {
            ++Pos_;
        }
        // For "&#x20AC;" it goes 0x2, 0x20, 0x20A, 0x20AC. The cap in the loop also keeps long
        // numbers from wrapping round to an allowed character: 0x110000 * 16 + 15 still fits in 32
        // bits.
        char32_t c = 0;
        std::size_t digits = 0;
        while (!AtEnd()) {
            const char d = Doc_[Pos_];
            unsigned value = 0;
            if (d >= '0' && d <= '9') {
                value = static_cast<unsigned>(d - '0');
            } else if (hex && d >= 'a' && d <= 'f') {
                value = static_cast<unsigned>(d - 'a' + 10);
            } else if (hex && d >= 'A' && d <= 'F') {
                value = static_cast<unsigned>(d - 'A' + 10);
            } else {
                break;
            }
            // Past U+10FFFF it stays there: too large either way.
            c = std::min<char32_t>(c * (hex ? 16 : 10) + value, 0x110000);
            ++digits;
            ++Pos_;
        }
        if (digits == 0) {
            Fault(Pos_, hex ? "expected hexadecimal digits after \"&#x\""
                            : "expected digits after \"&#\"");
        }
        Expect(';', "';' to end the character reference");
        // A reference is no way round the rule for characters: "&#0;" and "&#xD800;" are refused
        // just as the characters themselves would be.
        if (!IsXmlChar(c)) {
            Fault(start, "a reference to " + (c > 0x10FFFF ? std::string("a number past U+10FFFF")
                                                           : WhyNotAllowed(c)));
        }
        utf8::Append(out, c);
        return;
    }
    const std::string_view name = ReadName("a name or '#' after '&' (a '&' itself is \"&amp;\")");
    Expect(';', "';' to end the entity reference");
    static constexpr std::pair<std::string_view, char> predefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [entity, c] : predefined) {
        if (name == entity) {
            // The result is not read again, so "&amp;lt;" gives the text "&lt;" and not '<'.
            out += c;
            return;
        }
    }
    Fault(start, "the entity &" + std::string(name) +
                     "; is unknown (only &lt; &gt; &amp; &apos; &quot; are)");
}

XmlReader::Token XmlReader::ReadEndTag() {
    Pos_ += 2; // "</"
    Name_ = ReadName("an element's name after \"</\"");
    SkipBlanks();
    Expect('>', "'>' to end the tag </" + std::string(Name_) + ">");
    // Read calls this in Content only, so there is an open element. The reference is dead after
    // pop_back, which is why the comparison and its message come first.
    const Open& open = Open_.back();
    if (Name_ != open.Name) {
        Fault(TokenAt_, "</" + std::string(Name_) + "> where " + Tag(open.Name) + " of line " +
                            std::to_string(LineOf(open.At)) + " should end");
    }
    Open_.pop_back();
    if (Open_.empty()) {
        Where_ = Where::Epilog;
    }
    return Token::EndElement;
}

XmlReader::Token XmlReader::ReadText() {
    Text_.clear();
    // Read has seen a character other than '<' at Pos_, so a token from here is not empty. When
    // Doc_ is cut by a bad character, the text before the cut is still returned, and the next
    // Read() reports the fault.
    while (!AtEnd()) {
        const std::size_t next = FindStop<'<', '&', '\r', ']'>(Doc_, Pos_);
        Text_.append(Doc_, Pos_, next - Pos_);
        Pos_ = next;
        if (AtEnd() || Doc_[Pos_] == '<') {
            break;
        }
        const char c = Doc_[Pos_];
        if (c == '&') {
            ReadReference(Text_);
        } else if (c == '\r') {
            Text_ += '\n';
            ++Pos_;
            if (!AtEnd() && Doc_[Pos_] == '\n') {
                ++Pos_;
            }
        } else {
            // Brackets are taken one at a time, so that in "]]]>" the first is kept as text and
            // the fault is found at the second.
            if (StartsWith("]]>")) {
                Fault(Pos_, "\"]]>\" in text, outside a CDATA section");
            }
            Text_ += ']';
            ++Pos_;
        }
    }
    return Token::Text;
}

XmlReader::Token XmlReader::ReadCData() {
    Pos_ += 9; // "<![CDATA["
    const std::size_t end = Doc_.find("]]>", Pos_);
    // Nothing but "]]>" ends the section: '<' and '&' are plain characters in it. An empty section
    // gives a Text token with empty text.
    if (end == std::string_view::npos) {
        EndFault("the document ends inside a CDATA section");
    }
    Text_.clear();
    for (std::size_t i = Pos_; i < end; ++i) {
        if (Doc_[i] != '\r') {
            Text_ += Doc_[i];
        } else if (i + 1 == end || Doc_[i + 1] != '\n') {
            Text_ += '\n';
        }
    }
    Pos_ = end + 3;
    return Token::Text;
}

void XmlReader::SkipComment() {
    // The search starts after the four bytes of "<!--", so the opening dashes cannot serve as
    // closing ones: "<!-->" is not a whole comment.
    const std::size_t dashes = Doc_.find("--", Pos_ + 4);
    if (dashes == std::string_view::npos || dashes + 2 >= Doc_.size()) {
        EndFault("the document ends inside a comment");
    }
    // The first "--" has to be the one that closes the comment, so a comment ending in "--->" is
    // refused too.
    if (Doc_[dashes + 2] != '>') {
        Fault(dashes, "\"--\" inside a comment");
    }
    Pos_ = dashes + 3;
}

void XmlReader::SkipProcessingInstruction() {
    const std::size_t start = Pos_;
    Pos_ += 2; // "<?"
    const std::string_view target = ReadName("a name after \"<?\"");
    if (EqualsIgnoringCase(target, "xml")) {
        // Position 0 is the first byte after any byte order mark. A blank or a comment in front of
        // the declaration is a fault, and so is "<?XML" anywhere.
        if (start != 0 || target != "xml") {
            Fault(start, "an XML declaration that is not at the start of the document");
        }
        ReadXmlDeclaration();
        return;
    }
    // A target may be followed directly by "?>"; anything else needs a blank first, as the name
    // stops where its characters do.
    if (StartsWith("?>")) {
        Pos_ += 2;
        return;
    }
    if (!SkipBlanks()) {
        Fault(Pos_, "expected a blank or \"?>\" after \"<?" + std::string(target) + "\"");
    }
    const std::size_t end = Doc_.find("?>", Pos_);
    if (end == std::string_view::npos) {
        EndFault("the document ends inside the processing instruction <?" + std::string(target));
    }
    Pos_ = end + 2;
}

void XmlReader::ReadXmlDeclaration() {
    // version="1.x", then encoding="UTF-8" and standalone="yes|no" if given.
    static constexpr std::string_view names[] = {"version", "encoding", "standalone"};
    std::size_t next = 0;
    for (;;) {
        const bool blank = SkipBlanks();
        if (StartsWith("?>")) {
            Pos_ += 2;
            break;
        }
        if (!blank) {
            Fault(Pos_, "expected a blank or \"?>\" in the XML declaration");
        }
        const std::size_t at = Pos_;
        const std::string_view name = ReadName("a name in the XML declaration");
        SkipBlanks();
        Expect('=', "'=' after " + std::string(name));
        SkipBlanks();
        const std::string_view value = ReadQuoted(name);
        // `next` is the first name still allowed and only goes up. With version then standalone it
        // goes from 1 past encoding to 2, matches, and becomes 3. A repeated or late name finds no
        // match and runs to the end of the list.
        while (next < std::size(names) && names[next] != name) {
            if (next == 0) {
                Fault(at, "an XML declaration that does not start with its version");
            }
            ++next;
        }
        if (next == std::size(names)) {
            Fault(at, '"' + std::string(name) + "\" out of place in the XML declaration");
        }
        ++next;
        // The version needs a digit after "1.", so "1.0" passes and "1." does not; the size test
        // also guards begin() + 2.
        const bool good = name == "version"
                              ? value.size() > 2 && value.starts_with("1.") &&
                                    std::all_of(value.begin() + 2, value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })
                          : name == "encoding" ? EqualsIgnoringCase(value, "UTF-8")
                                               : value == "yes" || value == "no";
        if (!good) {
            Fault(at, name == "encoding"
                          ? "the document says it is " + std::string(value) + ", not UTF-8"
                          : "the XML declaration's " + std::string(name) + " \"" +
                                std::string(value) + "\" is not known");
        }
    }
    if (next == 0) {
        // Reached by "<?xml?>" or "<?xml ?>". Pos_ is already past "?>", so 2 is taken off to
        // point at it.
        Fault(Pos_ - 2, "an XML declaration without its version");
    }
}

void XmlReader::SkipDoctype() {
    Pos_ += 9; // "<!DOCTYPE"
    if (!SkipBlanks()) {
        Fault(Pos_, "expected a blank after \"<!DOCTYPE\"");
    }
    // The name has to be there but is dropped: it is not compared with the root element's.
    ReadName("the root element's name in the DOCTYPE");
    // Then SYSTEM "uri", or PUBLIC "id" "uri", or nothing; read loosely, since
    // none of it is used.
    for (;;) {
        SkipBlanks();
        if (AtEnd()) {
            EndFault("the document ends inside the DOCTYPE");
        }
        const char c = Doc_[Pos_];
        if (c == '>') {
            ++Pos_;
            break;
        }
        if (c == '[') {
            // Stopping here means that no entity can be declared, so the five names in
            // ReadReference are all there are.
            Fault(Pos_, "a DOCTYPE with declarations of its own, which are not read");
        }
        if (c == '"' || c == '\'') {
            // Read as one piece, so that a '>' or '[' within the quotes does not count as the
            // DOCTYPE's own.
            ReadQuoted("the DOCTYPE's identifier");
        } else {
            ReadName("SYSTEM or PUBLIC in the DOCTYPE");
        }
    }
    SeenDoctype_ = true;
}

} // namespace zivive
