// Splitting Markdown into pieces that each fit a size budget, for services
// that take one message of limited size. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace koripan {

// What a piece of text costs against the budget (its bytes, or its bytes once
// escaped in JSON). Must be additive: cost(a + b) == cost(a) + cost(b).
using TextCost = std::function<std::size_t(std::string_view)>;

// Splits `markdown` into pieces whose cost is at most `budget`, joined again
// they read as the original. Breaks fall between paragraphs (blank lines)
// first; a paragraph too big alone breaks between lines, a table between rows
// with its header and separator row repeated at the top of each piece, a
// fenced code block between lines with its fences repeated. Only a single line
// (or table row) costlier than the budget is cut, between characters.
std::vector<std::string> split_markdown(std::string_view markdown, std::size_t budget, const TextCost& cost);

}  // namespace koripan
