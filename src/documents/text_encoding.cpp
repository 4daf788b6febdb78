#include "documents/text_encoding.hpp"

#include <iconv.h>
#include <cerrno>

#include "common/utf8.hpp"

namespace koripan::documents {

namespace {

// iconv from glibc; the whole input or nothing.
Result<std::string> converted(std::string_view bytes, const char* from_encoding) {
    iconv_t converter = iconv_open("UTF-8", from_encoding);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return make_error(std::string("无法读取文件编码：系统不支持 ") + from_encoding, ErrorCode::kUnsupportedFile);
    }
    std::string output(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    bool failed = false;
    while (in_left > 0) {
        char* out = output.data() + written;
        std::size_t out_left = output.size() - written;
        const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
        written = output.size() - out_left;
        if (status != static_cast<std::size_t>(-1)) break;
        if (errno != E2BIG) {
            failed = true;
            break;
        }
        output.resize(output.size() * 2);
    }
    iconv_close(converter);
    if (failed) {
        return make_error(
            "无法识别文件的文字编码（既不是 UTF-8 也不是 GBK），请在 Excel 中另存为“CSV UTF-8”或 .xlsx 后再上传",
            ErrorCode::kCorruptFile);
    }
    output.resize(written);
    return output;
}

}  // namespace

Result<std::string> text_as_utf8(std::string_view bytes) {
    constexpr std::string_view kUtf8Mark{"\xEF\xBB\xBF"};
    if (bytes.starts_with(kUtf8Mark))
        bytes.remove_prefix(kUtf8Mark.size());
    else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return converted(bytes, "UTF-16");
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return converted(bytes, "GB18030");
}

}  // namespace koripan::documents
