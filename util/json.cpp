/*
 * Builds indented JSON by appending to one string. Values, keys and opening brackets pass through
 * beforeValue(), which places commas, line breaks and indentation using a stack of one flag per
 * open object or array. The order of calls is not checked: the caller must pair each begin with
 * its end and write a key before each value in an object.
 */
#include "util/json.h"

#include <cstdio>

#include "util/unicode.h"

namespace veskalpkg {

std::string jsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = 1;
            const long cp = decodeUtf8(text, i, length);
            if (cp < 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(text.substr(i, length));
            }
            // Advances past the sequence in both cases; length starts at 1, so the loop moves on
            // even if decodeUtf8 leaves it alone.
            i += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::beforeValue() {
    // The key has already written the comma and the line break, so its value stays on the same
    // line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // A value outside any object or array gets no separator or indentation.
    if (filled_.empty()) return;
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    out_ += '\n';
    out_.append(2 * filled_.size(), ' ');
}

void JsonWriter::open(char bracket) {
    // Must come before the push, so that the bracket is placed and counted in the enclosing level.
    beforeValue();
    out_ += bracket;
    filled_.push_back(false);
}

// Needs an open level. The indentation is computed after the pop, which lines the bracket up with
// the line that opened it; an empty level closes at once, as {} or [].
void JsonWriter::close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) {
        out_ += '\n';
        out_.append(2 * filled_.size(), ' ');
    }
    out_ += bracket;
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonQuoted(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    out_ += jsonQuoted(text);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

// String literals reach the const char* overload instead; without it they would convert to bool in
// preference to std::string_view.
JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

}  // namespace veskalpkg
