// The parts of a zip container (XLSX, DOCX) fed to an XML parser while they
// inflate, with one budget for all inflated bytes so that a zip bomb is
// refused early. Internal to this module; one reader per thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct zip;

namespace koripan::documents {

class XmlAttributes {
public:
    XmlAttributes(const unsigned char** values, int count) : values_(values), count_(count) {}
    // The value of the attribute with local name `name`; empty when absent.
    std::string_view get(std::string_view name) const;

private:
    const unsigned char** values_;
    int count_;
};

// Receives a part's XML as it is parsed: element starts with their
// attributes (local names, no prefixes), element ends, and text.
class XmlVisitor {
public:
    virtual ~XmlVisitor() = default;
    virtual void start(std::string_view name, const XmlAttributes& attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view text) = 0;
    // A visitor may stop the parse with an error of its own (a limit reached).
    std::optional<Error> stop_error;
};

class ZipParts {
public:
    // kCorruptFile when `bytes` is not a zip; kTooLarge when the sizes its
    // directory declares already pass `max_inflated_bytes`. `file_kind`
    // (".xlsx", ".docx") names the file in the errors of this reader.
    static Result<ZipParts> open(std::string_view bytes, std::size_t max_inflated_bytes, std::string_view file_kind);
    ZipParts(ZipParts&&) noexcept;
    ~ZipParts();

    bool has(const std::string& part) const;
    // Streams the part (found case-insensitively) through the XML parser.
    // DOCTYPE declarations are refused and nothing is fetched from outside.
    Result<void> parse(const std::string& part, XmlVisitor& visitor);

private:
    ZipParts(zip* archive, std::size_t limit, std::string_view file_kind)
        : archive_(archive), limit_(limit), budget_(limit), file_kind_(file_kind) {}
    zip* archive_;
    std::size_t limit_;
    std::size_t budget_;  // inflated bytes still allowed
    std::string file_kind_;
};

}  // namespace koripan::documents
