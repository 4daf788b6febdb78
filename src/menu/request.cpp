#include "menu/request.hpp"

#include "common/base64.hpp"
#include "common/decode.hpp"
#include "documents/spreadsheet.hpp"

namespace koripan::menu {

namespace {

Result<MenuSource> decode_source(const Json& value, const std::string& where) {
    if (!value.is_object())
        return make_error(where + " 应为 {fileName, dataBase64} 或 {attachmentId}", ErrorCode::kInvalidArgument);
    if (value.contains("attachmentId")) {
        auto id = decode::string_field(value, "attachmentId");
        if (!id || id->empty()) return make_error(where + ".attachmentId 应为附件的 id", ErrorCode::kInvalidArgument);
        return MenuSource{AttachmentSource{std::move(*id)}};
    }
    auto name = decode::string_field(value, "fileName");
    if (!name) return make_error(where + "：" + name.error(), ErrorCode::kInvalidArgument);
    auto data = decode::string_field(value, "dataBase64");
    if (!data) return make_error(where + "：" + data.error(), ErrorCode::kInvalidArgument);
    if (decoded_base64_size_bound(*data) > documents::kMaxSpreadsheetBytes + 3) {
        return make_error("「" + *name + "」超过 " + std::to_string(documents::kMaxSpreadsheetBytes / (1024 * 1024)) +
                              " MB，请只导出需要的时间段或拆分后再上传",
                          ErrorCode::kTooLarge);
    }
    auto bytes = base64_decode(*data);
    if (!bytes) return make_error("「" + *name + "」的内容不是有效的 Base64", ErrorCode::kInvalidArgument);
    return MenuSource{MenuFile{std::move(*name), std::move(*bytes)}};
}

Result<MenuFile> fetched(MenuSource source, const AttachmentFetcher& fetch) {
    if (auto* file = std::get_if<MenuFile>(&source)) return std::move(*file);
    return fetch(std::get<AttachmentSource>(source).id);
}

}  // namespace

Result<MenuSources> decode_menu_request(const Json& request) {
    if (!request.is_object())
        return make_error("request 应为对象 {sales, costs?, defaultCostRate?}", ErrorCode::kInvalidArgument);
    MenuSources decoded;
    const auto sales = request.find("sales");
    if (sales == request.end() || !sales->is_array()) {
        return make_error("request.sales 应为文件数组", ErrorCode::kInvalidArgument);
    }
    for (std::size_t i = 0; i < sales->size(); ++i) {
        auto file = decode_source((*sales)[i], "request.sales[" + std::to_string(i) + "]");
        if (!file) return std::move(file).take_error();
        decoded.sales.push_back(std::move(*file));
    }
    if (const auto costs = request.find("costs"); costs != request.end() && !costs->is_null()) {
        auto file = decode_source(*costs, "request.costs");
        if (!file) return std::move(file).take_error();
        decoded.costs = std::move(*file);
    }
    auto rate = decode::optional_number_field(request, "defaultCostRate");
    if (!rate) return make_error("request.defaultCostRate 应为数字（0.35 表示 35%）", ErrorCode::kInvalidArgument);
    decoded.default_cost_rate = *rate;
    return decoded;
}

Result<MenuRequest> fetch_sources(MenuSources sources, const AttachmentFetcher& fetch) {
    MenuRequest request{.default_cost_rate = sources.default_cost_rate};
    for (MenuSource& source : sources.sales) {
        auto file = fetched(std::move(source), fetch);
        if (!file) return std::move(file).take_error();
        request.sales.push_back(std::move(*file));
    }
    if (sources.costs) {
        auto file = fetched(std::move(*sources.costs), fetch);
        if (!file) return std::move(file).take_error();
        request.costs = std::move(*file);
    }
    return request;
}

}  // namespace koripan::menu
