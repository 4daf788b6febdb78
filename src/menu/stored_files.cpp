#include "menu/stored_files.hpp"

#include "attachments/attachment_files.hpp"

namespace koripan::menu {

AttachmentFetcher stored_attachment_fetcher(history::HistoryService& history, ProcessState& state) {
    return [&history, &state](const std::string& id) -> Result<MenuFile> {
        auto file = attachments::read_attachment_file(history, state, id);
        if (!file) return std::move(file).take_error();
        if (file->kind != "table") {
            return make_error("附件《" + file->file_name + "》不是表格，菜单分析需要收银系统导出的 .xlsx 或 .csv 文件",
                              ErrorCode::kUnsupportedFile);
        }
        return MenuFile{std::move(file->file_name), std::move(file->bytes)};
    };
}

}  // namespace koripan::menu
