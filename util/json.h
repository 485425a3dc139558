#pragma once

// A JSON text written front to back, for results other programs read (the
// Intune app definition, the summary of a run): keys stay in the order they are
// written, two spaces of indentation per level, and every string is valid UTF-8
// with what JSON requires escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskalpkg {

// `text` as a JSON string: quotes, backslash and control characters escaped;
// every byte that is not part of valid UTF-8 becomes U+FFFD.
std::string jsonQuoted(std::string_view text);

class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The key of the next value, inside an object.
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    // The text written, ending in a line feed.
    std::string text() const { return out_ + "\n"; }

  private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    // For each open object or array: whether it holds anything yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

}  // namespace veskalpkg
