#pragma once

// A small reader over libyaml's event API: it turns the first document of a YAML
// text into a tree of nodes that the build description is read from. Aliases stay
// references to the anchored node (nothing is copied), so alias bombs cost nothing
// here; whoever walks the tree must bound its own work. Size, nesting depth and
// node count are bounded, so hostile input ends in an error, never a crash or hang.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::project::yaml {

inline constexpr size_t kMaxInputBytes = 1024 * 1024;
inline constexpr size_t kMaxDepth = 100;
inline constexpr size_t kMaxNodes = 50000;

enum class NodeKind { scalar, mapping, sequence, alias };

struct Node {
    NodeKind kind = NodeKind::scalar;
    size_t line = 0;               // 1-based line where the node starts
    size_t column = 0;             // 1-based column (in characters) where it starts
    std::string tag;               // the resolved explicit tag; empty when none was written
    std::string value;             // scalars: the text after YAML's quoting rules
    bool plain = false;            // scalars: written without quotes or block style
    bool doubleQuoted = false;     // scalars: written in double quotes
    std::string source;            // scalars in double quotes: the text as written
    std::vector<size_t> children;  // mapping: key, value, key, value...; sequence: items
    size_t target = 0;             // alias: the anchored node
};

struct Document {
    std::vector<Node> nodes;
    // Index of the root node; absent for a stream without any document.
    bool hasRoot = false;
    size_t root = 0;

    // The node an alias stands for; other nodes stand for themselves.
    const Node& resolve(size_t index) const {
        const Node& n = nodes[index];
        return n.kind == NodeKind::alias ? nodes[n.target] : n;
    }
};

// Decodes the text (UTF-8 with an optional byte-order mark, or UTF-16 of either
// order with its mark) and parses its first document. A syntax error reads as a
// compiler's: "line 3, column 5: <the problem>", the line itself with a caret
// under the place, and for the usual slips (a tab in the indentation, a key
// without the space after its colon) how to mend it.
Result<Document> parseDocument(std::string_view bytes);

// The prefix of YAML's own tags (!!str, !!map, ...) once resolved.
inline constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// "!!int" for the tag:yaml.org,2002: tags, the tag itself for any other.
std::string shortTag(std::string_view tag);

}  // namespace veskalpkg::project::yaml
