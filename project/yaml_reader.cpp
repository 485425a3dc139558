/*
 * Turns the bytes of a YAML file into a flat list of nodes that refer to each other by index. The
 * bytes are checked for size and brought to UTF-8, then libyaml reads them as events, and the
 * builder hangs each node below the innermost collection still open. The first error ends the
 * parse, and no partial document is returned. The error helpers need the same decoded text the
 * parser reads, since libyaml's positions refer to it. libyaml counts lines and columns from 0,
 * while nodes and messages count from 1.
 */
#include "project/yaml_reader.h"

#include <yaml.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::project::yaml {

namespace {

// Owns a libyaml parser for the lifetime of one parse.
class Parser {
  public:
    // libyaml keeps a pointer to the text and reads it as parsing goes on, so the text must
    // outlive this object. The encoding is set beforehand so that libyaml does not work it out
    // from the first bytes.
    explicit Parser(std::string_view utf8) {
        ok_ = yaml_parser_initialize(&parser_) != 0;
        if (ok_) {
            yaml_parser_set_input_string(
                &parser_, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
            yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        }
    }
    ~Parser() {
        // A failed initialization leaves nothing to release, so only a parser that was set up is
        // deleted.
        if (ok_) yaml_parser_delete(&parser_);
    }
    // A copy would hold the same libyaml buffers, and both destructors would free them.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Must be true before get() is handed to a libyaml call.
    bool initialized() const { return ok_; }
    yaml_parser_t* get() { return &parser_; }

  private:
    yaml_parser_t parser_{};
    bool ok_ = false;
};

// Owns one event; libyaml allocates its anchor, tag and value.
class Event {
  public:
    Event() = default;
    // An event starts zeroed, which libyaml takes as "no event", so deleting one that was never
    // filled, as after a failed parse, frees nothing.
    ~Event() { yaml_event_delete(&event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    yaml_event_t* get() { return &event_; }
    const yaml_event_t& operator*() const { return event_; }

  private:
    yaml_event_t event_{};
};

Error yamlError(std::string text) { return Error(std::move(text)); }

// Takes a line counted from 1, as lineAt() and Node::line give it; locatedError() is the one that
// takes positions from 0.
Error lineError(size_t line, std::string_view text) {
    return yamlError("line " + std::to_string(line) + ": " + std::string(text));
}

// The lines of the text, without their ends, as YAML counts them.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into the text, which must outlive them. There is always at least one line,
    // and a text ending in a line break has an empty last one: "a\r\n" gives "a" and "".
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            // CR LF is one line end; without this step the LF would add an empty line and shift
            // the later line numbers.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Whether a line is a key written without the space after its colon
// ("name:Tool"), which YAML reads as one text and then stumbles over.
bool lacksSpaceAfterColon(std::string_view line) {
    // For "name:Tool" the loop stops at the colon, index 4, and the "T" after it makes this a
    // slip. A colon that ends the line is a proper key. A slash, backslash or second colon after
    // it suggests a URL, a Windows path or a name such as a::b, for which a space would be bad
    // advice.
    size_t i = line.find_first_not_of(' ');
    if (i == std::string_view::npos || !isKeyCharacter(line[i])) return false;
    while (i < line.size() && isKeyCharacter(line[i])) ++i;
    return i + 1 < line.size() && line[i] == ':' && line[i + 1] != ' ' && line[i + 1] != '/' &&
           line[i + 1] != '\\' && line[i + 1] != ':';
}

// How to mend the usual slips near a syntax error on line `at` (0-based), or
// nothing.
std::string fixFor(const std::vector<std::string_view>& lines, size_t at) {
    // libyaml often notices a slip a line or more after it was made, so the error's line is tried
    // first, then up to two before it. Testing back <= at keeps the unsigned subtraction from
    // wrapping on the first lines.
    for (size_t back = 0; back <= 2 && back <= at; ++back) {
        const size_t n = at - back;
        // An error at the end of the input can lie past the last line, while the lines before it
        // are still worth a look.
        if (n >= lines.size()) continue;
        const std::string_view line = lines[n];
        const size_t text = line.find_first_not_of(" \t");
        // On a line of blanks alone, text is npos and substr takes the whole line, so a tab there
        // is found too.
        if (line.substr(0, text).find('\t') != std::string_view::npos) {
            return "YAML indents with spaces only: replace the tab at the start of line " +
                   std::to_string(n + 1) + " with spaces";
        }
        if (lacksSpaceAfterColon(line)) {
            // For "  name:Tool" text is 2 and colon is 6, so the pieces are "name:" and "Tool" and
            // the advice reads "name: Tool". The first colon is the right one, as the characters
            // of the key before it cannot include a colon.
            const size_t colon = line.find(':');
            return "put a space after the colon on line " + std::to_string(n + 1) + ": " +
                   std::string(line.substr(text, colon + 1 - text)) + " " +
                   std::string(line.substr(colon + 1));
        }
    }
    return "";
}

// A syntax error at `line` and `column` (0-based), shown as a compiler shows one.
Error locatedError(std::string_view text, size_t line, size_t column, std::string_view problem) {
    const std::vector<std::string_view> lines = linesOf(text);
    std::string message = "line " + std::to_string(line + 1) + ", column " +
                          std::to_string(column + 1) + ": " + std::string(problem);
    // Without such a line the message still gives position and problem, just no excerpt.
    if (line < lines.size()) {
        const std::string_view shown = lines[line];
        std::string caret;
        // The caret stands under the character; tabs before it are kept, so that
        // it lines up however wide a tab is shown.
        size_t characters = 0;
        // libyaml's column counts characters, while i counts bytes: a two-byte letter moves i by 2
        // but adds one blank to the caret line. A column past the line's end puts the caret right
        // after its last character.
        for (size_t i = 0; i < shown.size() && characters < column; ++characters) {
            size_t length = 1;
            (void)decodeUtf8(shown, i, length);
            caret += shown[i] == '\t' ? '\t' : ' ';
            i += length;
        }
        message += "\n  " + std::string(shown) + "\n  " + caret + "^";
    }
    // A slip found in the lines themselves gives the most precise advice, so it goes before the
    // hints below. Those compare libyaml's exact wording; any other problem text simply gets no
    // hint.
    std::string fix = fixFor(lines, line);
    if (fix.empty() && problem == "found unknown escape character") {
        fix =
            "in double quotes a backslash starts an escape: write a Windows path unquoted or in "
            "single quotes, such as install_location: 'C:\\Program Files\\Tool'";
    }
    if (fix.empty() && problem == "did not find expected key") {
        fix =
            "check the indentation: the keys of one mapping stand in one column, those under "
            "a key further right than it";
    }
    if (!fix.empty()) message += "\n" + fix;
    return Error(message);
}

// Line of a byte offset: line feeds, and carriage returns not followed by one,
// end a line, as YAML counts them.
size_t lineAt(std::string_view text, size_t offset) {
    size_t line = 1;
    // An offset beyond the text is treated as its end.
    const size_t end = offset < text.size() ? offset : text.size();
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// The line on which the text ends; for the part of a file converted so far, this is the line where
// the conversion stopped.
size_t linesIn(std::string_view text) { return lineAt(text, text.size()); }

// UTF-16 of the given byte order, without its mark, to UTF-8.
Result<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    // Only a first guess: two bytes of UTF-16 become one byte for ASCII but can become three, and
    // the string then grows.
    out.reserve(bytes.size());
    // Reads the two bytes at i, so callers first check that i + 2 is within the input.
    const auto unit = [&](size_t i) {
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<unsigned long>((hi << 8) | lo);
    };
    size_t i = 0;
    while (i < bytes.size()) {
        // An odd number of bytes leaves half a unit at the end.
        if (i + 2 > bytes.size()) {
            return lineError(linesIn(out), "incomplete UTF-16 character");
        }
        unsigned long cp = unit(i);
        i += 2;
        // A low surrogate is valid only as the second half of a pair, which is consumed together
        // with its high one below; met here, it has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return lineError(linesIn(out), "unexpected low surrogate area");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 > bytes.size()) {
                return lineError(linesIn(out), "incomplete UTF-16 surrogate pair");
            }
            const unsigned long low = unit(i);
            if (low < 0xDC00 || low > 0xDFFF) {
                return lineError(linesIn(out), "expected low surrogate area");
            }
            i += 2;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
    }
    return out;
}

// The text as UTF-8 without a byte-order mark.
Result<std::string> decode(std::string_view bytes) {
    // The two-byte mark alone selects UTF-16; input without one is passed on as UTF-8, and libyaml
    // reports bytes that are not valid UTF-8 as a reader error.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return utf16ToUtf8(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        return utf16ToUtf8(bytes.substr(2), true);
    }
    return std::string(withoutByteOrderMark(bytes));
}

// Must be called while the parser is alive, as the problem and context texts are read from it. The
// kind of error decides which position can be used.
Error parserError(const yaml_parser_t& p, std::string_view text) {
    const std::string problem = p.problem != nullptr ? p.problem : "unknown error";
    switch (p.error) {
        case YAML_MEMORY_ERROR: return yamlError("out of memory");
        // A reader error arises before characters are counted into lines and columns, so it comes
        // with a byte offset, from which the line is worked out.
        case YAML_READER_ERROR: return lineError(lineAt(text, p.problem_offset), problem);
        case YAML_SCANNER_ERROR:
        case YAML_PARSER_ERROR: {
            // A key without its colon is found only where the scanner gives up,
            // often lines later; the key's own line is the one to show.
            const bool simpleKey = p.context != nullptr &&
                                   std::string_view(p.context) == "while scanning a simple key";
            const yaml_mark_t& mark = simpleKey ? p.context_mark : p.problem_mark;
            return locatedError(text, mark.line, mark.column, problem);
        }
        default: return yamlError(problem);
    }
}

// A missing anchor or tag is a null pointer and becomes an empty string. The text ends at the
// first NUL, so scalar values are copied by length instead.
std::string text(const yaml_char_t* s) {
    return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Collects nodes in document order, a parent before its children. Each collection added must later
// be matched by one close(), which libyaml's paired start and end events ensure. After an error
// the document is left half built and must not be used.
class Builder {
  public:
    Document doc;

    // Adds a node below the open collection (or as the root) and registers its anchor.
    Result<size_t> add(Node node, const yaml_char_t* anchor) {
        // Limits are checked before anything is stored; aliases come through here as well and
        // count as nodes.
        if (doc.nodes.size() >= kMaxNodes) {
            return yamlError("document has more than " + std::to_string(kMaxNodes) + " nodes");
        }
        const size_t index = doc.nodes.size();
        const bool isCollection = node.kind == NodeKind::mapping || node.kind == NodeKind::sequence;
        // Depth is the number of collections open around this one, so scalars and aliases never
        // exceed it.
        if (isCollection && open_.size() >= kMaxDepth) {
            return lineError(node.line, "exceeded max depth of " + std::to_string(kMaxDepth));
        }
        doc.nodes.push_back(std::move(node));
        // Keeps closed_ in step with doc.nodes. A scalar or alias is complete at once, a
        // collection not until close().
        closed_.push_back(!isCollection);
        if (open_.empty()) {
            doc.hasRoot = true;
            doc.root = index;
        } else {
            // Links are indexes because the vector may move its nodes as it grows, which would
            // break pointers. In a mapping, keys and values arrive in turn: "a: 1" gives the
            // children a, then 1.
            doc.nodes[open_.back()].children.push_back(index);
        }
        // An anchor name used again replaces the earlier one for later aliases, as YAML has it;
        // aliases already added keep the node they found.
        if (anchor != nullptr) anchors_[text(anchor)] = index;
        // Comes after the node is linked to its parent; pushed earlier, the collection would
        // become its own child.
        if (isCollection) open_.push_back(index);
        return index;
    }

    // The alias becomes a small node pointing at its target, so nothing is copied however often an
    // anchor is used. The name must have been registered already, which makes a reference to a
    // later anchor an error. In "a: &x [*x]" the name x is known, but its sequence is still open,
    // so the alias is refused.
    Result<void> addAlias(const yaml_char_t* anchor, size_t line, size_t column) {
        const std::string name = text(anchor);
        const auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return lineError(line, "unknown anchor '" + name + "' referenced");
        }
        // An alias inside the collection it names would make the tree a cycle.
        if (!closed_[it->second]) {
            return lineError(line, "anchor '" + name + "' value contains itself");
        }
        Node node;
        node.kind = NodeKind::alias;
        node.line = line;
        node.column = column;
        node.target = it->second;
        if (auto r = add(std::move(node), nullptr); !r) return r.error();
        return {};
    }

    // Needs an open collection, since back() and pop_back() on an empty vector are undefined.
    void close() {
        closed_[open_.back()] = true;
        open_.pop_back();
    }

  private:
    // Indexes of the collections still being filled, outermost first; the last is the parent of
    // the next node.
    std::vector<size_t> open_;
    // One entry per node, under the same index as in doc.nodes.
    std::vector<bool> closed_;
    // Each anchor name with the node it named most recently.
    std::map<std::string, size_t> anchors_;
};

}  // namespace

// A tag without the core prefix comes back unchanged, an empty one included.
std::string shortTag(std::string_view tag) {
    if (startsWith(tag, kCoreTagPrefix))
        return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
    return std::string(tag);
}

Result<Document> parseDocument(std::string_view bytes) {
    // Measures the input as given; text converted from UTF-16 may be up to half as large again.
    if (bytes.size() > kMaxInputBytes) {
        return yamlError("input is larger than " + std::to_string(kMaxInputBytes) + " bytes");
    }
    auto decoded = decode(bytes);
    if (!decoded) return decoded.error();
    // The decoded text is declared before the parser, so it outlives the parser that reads from
    // it.
    const std::string& utf8 = *decoded;

    Parser parser(utf8);
    if (!parser.initialized()) return yamlError("out of memory");
    Builder builder;
    for (;;) {
        // A fresh event each round: libyaml clears the event it fills without freeing the old
        // content, so reusing one would leak its strings.
        Event event;
        if (yaml_parser_parse(parser.get(), event.get()) == 0) {
            return parserError(*parser.get(), utf8);
        }
        const yaml_event_t& e = *event;
        const size_t line = e.start_mark.line + 1;
        const size_t column = e.start_mark.column + 1;
        switch (e.type) {
            // Empty input reaches the stream's end with no document before it and returns a
            // document without nodes, which is no error here.
            case YAML_STREAM_END_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                // Only the first document counts; whatever follows is not parsed.
                return std::move(builder.doc);
            case YAML_SCALAR_EVENT: {
                Node node;
                node.kind = NodeKind::scalar;
                node.line = line;
                node.tag = text(e.data.scalar.tag);
                // Copied by length, since an escape in double quotes can put a NUL inside the
                // value.
                node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                                  e.data.scalar.length);
                node.column = column;
                // The style is kept because the value no longer shows it: 1.0 and "1.0" both have
                // the value 1.0.
                node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                node.doubleQuoted = e.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
                if (node.doubleQuoted && e.end_mark.index <= utf8.size()) {
                    node.source =
                        utf8.substr(e.start_mark.index, e.end_mark.index - e.start_mark.index);
                }
                if (auto r = builder.add(std::move(node), e.data.scalar.anchor); !r) {
                    return r.error();
                }
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // Tag and anchor lie in different members of the event's union for the two kinds,
                // so the type must decide which member is read.
                const bool mapping = e.type == YAML_MAPPING_START_EVENT;
                Node node;
                node.kind = mapping ? NodeKind::mapping : NodeKind::sequence;
                node.line = line;
                node.column = column;
                node.tag = text(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
                const yaml_char_t* anchor =
                    mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
                if (auto r = builder.add(std::move(node), anchor); !r) return r.error();
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: builder.close(); break;
            case YAML_ALIAS_EVENT:
                if (auto r = builder.addAlias(e.data.alias.anchor, line, column); !r)
                    return r.error();
                break;
            // The starts of the stream and of the document bring no node.
            default: break;
        }
    }
}

}  // namespace veskalpkg::project::yaml
