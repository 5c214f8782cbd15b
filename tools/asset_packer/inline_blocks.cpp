/*
 * Scans HTML text for inline script and style elements in one forward pass, and skips comments. A
 * start tag counts when its name is followed by a blank, ">" or "/". Its end is found with quoted
 * values respected. Its content runs to the next closing tag of that name, matched without case,
 * or to the end of the text. Scripts with a src attribute are dropped; styles are always kept.
 */
#include "tools/asset_packer/inline_blocks.hpp"

#include <algorithm>
#include <cctype>

namespace asset_packer {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only `text` is lowered, so `prefix` must already be lowercase, as every literal passed here is.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char a, char b) { return a == lower(b); });
}

// Returns the first index at or after `from` where `needle` matches, or npos when it does not fit
// before the end.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_ci(text.substr(i), needle)) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the attribute text of a start tag names `name`.
bool has_attribute(std::string_view attributes, std::string_view name) {
    // Each round skips blanks and slashes and reads one attribute name. After an "=", it steps
    // over the value: up to the matching quote, to the end when the quote is unclosed, or up to
    // the next blank when unquoted. With "data-src=x" the name is eight characters long, so it
    // never matches "src".
    std::size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/')) ++i;
        const std::size_t start = i;
        while (i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' &&
               attributes[i] != '/')
            ++i;
        if (i - start == name.size() && starts_with_ci(attributes.substr(start), name)) return true;
        while (i < attributes.size() && is_space(attributes[i])) ++i;
        if (i < attributes.size() && attributes[i] == '=') {
            ++i;
            while (i < attributes.size() && is_space(attributes[i])) ++i;
            if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
                const std::size_t close = attributes.find(attributes[i], i + 1);
                i = close == std::string_view::npos ? attributes.size() : close + 1;
            } else {
                while (i < attributes.size() && !is_space(attributes[i])) ++i;
            }
        }
    }
    return false;
}

// The end of a start tag beginning at `from` (just past its name): the
// index of its ">", quotes respected.
std::size_t tag_end(std::string_view html, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < html.size(); ++i) {
        if (quote) {
            if (html[i] == quote) quote = 0;
        } else if (html[i] == '"' || html[i] == '\'') {
            quote = html[i];
        } else if (html[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<InlineBlock> inline_blocks(std::string_view html) {
    std::vector<InlineBlock> blocks;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = html.substr(i);
        if (rest.starts_with("<!--")) {
            const std::size_t end = html.find("-->", i + 4);
            // An unterminated comment hides the rest of the document, so scanning stops.
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        InlineBlock::Kind kind;
        std::string_view name;
        if (starts_with_ci(rest, "<script")) {
            kind = InlineBlock::Kind::script;
            name = "script";
        } else if (starts_with_ci(rest, "<style")) {
            kind = InlineBlock::Kind::style;
            name = "style";
        } else {
            ++i;
            continue;
        }
        const std::size_t name_end = i + 1 + name.size();
        // "<scripts>" or "<style-x>" is another element.
        if (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' &&
            html[name_end] != '/') {
            i = name_end;
            continue;
        }
        // A start tag never closed by ">" ends the scan with no block.
        const std::size_t open_end = tag_end(html, name_end);
        if (open_end == std::string_view::npos) break;
        // The closing tag is sought as "</script" or "</style" without case, starting just after
        // the ">". A quoted "</scrip" inside the script therefore does not end it.
        const std::size_t close = find_ci(html, "</" + std::string(name), open_end + 1);
        const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
        const std::string_view attributes = html.substr(name_end, open_end - name_end);
        if (kind == InlineBlock::Kind::style || !has_attribute(attributes, "src")) {
            blocks.push_back({kind, std::string(html.substr(open_end + 1, content_end - open_end - 1))});
        }
        // Scanning resumes at the closing tag, whose "</" matches neither name and is stepped
        // over.
        i = content_end;
    }
    return blocks;
}

}  // namespace asset_packer
