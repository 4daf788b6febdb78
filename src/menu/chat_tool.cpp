#include "menu/chat_tool.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "common/error_text.hpp"
#include "common/join_texts.hpp"
#include "common/json_parse.hpp"
#include "menu/analysis.hpp"
#include "tools/reference_cards.hpp"

namespace koripan::menu {

namespace {

// The catalogue entry the owner sees the analysis as, in the step and among
// the tools an answer used.
constexpr std::string_view kCatalogueId = "menu-matrix";
constexpr std::string_view kStepTitle = "菜单工程矩阵";
constexpr std::array<std::string_view, 4> kQuadrants{"star", "plowhorse", "puzzle", "dog"};
// The model gets the best-selling dishes and the skipped rows up to these
// counts (a 300-dish menu in full would crowd out the conversation); the page
// gets them all.
constexpr std::size_t kDishesForModel = 100;
constexpr std::size_t kSkippedForModel = 20;
constexpr std::size_t kEchoedChars = 64;

std::string sheet_list(std::span<const OfferedSheet> sheets) {
    std::string text;
    for (const OfferedSheet& sheet : sheets) {
        if (!text.empty()) text += "、";
        text += sheet.id + "《" + sheet.file_name + "》";
    }
    return text;
}

Json id_enum(std::span<const OfferedSheet> sheets) {
    Json ids = Json::array();
    for (const OfferedSheet& sheet : sheets) ids.push_back(sheet.id);
    return ids;
}

struct Call {
    std::vector<const OfferedSheet*> sales;
    const OfferedSheet* costs = nullptr;
    std::optional<double> rate;
};

// The sheet a value names, by id (or, forgiving a model, by file name).
const OfferedSheet* named_sheet(const Json& value, std::span<const OfferedSheet> sheets) {
    if (!value.is_string()) return nullptr;
    const std::string& text = value.get_ref<const std::string&>();
    for (const OfferedSheet& sheet : sheets) {
        if (sheet.id == text) return &sheet;
    }
    for (const OfferedSheet& sheet : sheets) {
        if (sheet.file_name == text) return &sheet;
    }
    return nullptr;
}

std::string unknown_sheet(const Json& value, std::span<const OfferedSheet> sheets) {
    const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
    return "没有 id 为“" + capped_echo(shown, kEchoedChars) + "”的表格附件，可用的：" + sheet_list(sheets);
}

// The call's arguments, or every fault of them as sentences for the model.
std::variant<Call, std::vector<std::string>> read_call(const Json& arguments, std::span<const OfferedSheet> sheets) {
    if (!arguments.is_object())
        return std::vector<std::string>{"参数必须是一个 JSON 对象：{sales, costs?, defaultCostRate?}"};
    Call call;
    std::vector<std::string> problems;
    const auto sales = arguments.find("sales");
    if (sales == arguments.end() || sales->empty()) {
        problems.push_back("缺少必填参数 sales（销售表附件的 id 列表）");
    } else {
        const Json listed = sales->is_array() ? *sales : Json::array({*sales});
        for (const Json& value : listed) {
            if (const OfferedSheet* sheet = named_sheet(value, sheets))
                call.sales.push_back(sheet);
            else
                problems.push_back("sales：" + unknown_sheet(value, sheets));
        }
    }
    if (const auto costs = arguments.find("costs"); costs != arguments.end() && !costs->is_null()) {
        call.costs = named_sheet(*costs, sheets);
        if (call.costs == nullptr) problems.push_back("costs：" + unknown_sheet(*costs, sheets));
    }
    if (const auto rate = arguments.find("defaultCostRate"); rate != arguments.end() && !rate->is_null()) {
        if (rate->is_number())
            call.rate = rate->get<double>();
        else
            problems.push_back("参数 defaultCostRate 必须是数字（0.35 表示 35%）");
    }
    for (const auto& [key, value] : arguments.items()) {
        if (key != "sales" && key != "costs" && key != "defaultCostRate") {
            problems.push_back("没有参数 " + capped_echo(key, kEchoedChars) +
                               "，可用的参数：sales、costs、defaultCostRate");
        }
    }
    if (!problems.empty()) return problems;
    return call;
}

tools::ToolCallOutcome outcome(bool succeeded, std::string step_content, std::string tool_message) {
    return tools::ToolCallOutcome{
        .tool_id = std::string(kCatalogueId),
        .succeeded = succeeded,
        .step_title = std::string(kStepTitle),
        .step_content = std::move(step_content),
        .tool_message = std::move(tool_message),
    };
}

tools::ToolCallOutcome refused(const std::string& problems) {
    return outcome(false, "参数有误，已请模型更正：" + problems,
                   "错误：参数有误：" + problems + "。请修正后重新调用。");
}

// "《11月销售.xlsx》、《外卖.csv》，成本《成本卡.csv》 → 6 道菜：明星(高利高销) 2 · … · 4 行未参与分析"
std::string result_line(const Call& call, const Json& result, const SortedJson& matrix) {
    std::string files;
    for (const OfferedSheet* sheet : call.sales) files += (files.empty() ? "《" : "、《") + sheet->file_name + "》";
    if (call.costs != nullptr) files += "，成本《" + call.costs->file_name + "》";
    const Json& dishes = result.at("dishes");
    std::vector<std::string> counts;
    for (const std::string_view key : kQuadrants) {
        const auto count =
            std::count_if(dishes.begin(), dishes.end(), [key](const Json& dish) { return dish.at("quadrant") == key; });
        counts.push_back(matrix.at(std::string(key)).at("quadrant").get<std::string>() + " " + std::to_string(count));
    }
    std::string line = files + " → " + std::to_string(dishes.size()) + " 道菜：" + join_texts(counts, " · ");
    if (const std::size_t skipped = result.at("skipped").size(); skipped > 0) {
        line += " · " + std::to_string(skipped) + " 行未参与分析";
    }
    return line;
}

// The result as the model gets it: the best sellers and the first skipped
// rows, with how many more there are, and what each quadrant means.
Json model_result(const Json& result, const SortedJson& matrix) {
    Json shown = result;
    const auto cap = [&shown](const char* member, const char* left_out, std::size_t limit) {
        Json& list = shown[member];
        if (list.size() <= limit) return;
        shown[left_out] = list.size() - limit;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(limit), list.end());
    };
    cap("dishes", "dishesLeftOut", kDishesForModel);
    cap("skipped", "skippedLeftOut", kSkippedForModel);
    Json quadrants = Json::object();
    for (const std::string_view key : kQuadrants) {
        const SortedJson& entry = matrix.at(std::string(key));
        quadrants[std::string(key)] = Json{{"label", entry.at("quadrant")}, {"action", entry.at("action")}};
    }
    shown["quadrants"] = std::move(quadrants);
    return shown;
}

tools::ToolCallOutcome analysed(const Call& call, const AttachmentFetcher& fetch) {
    MenuSources sources{.default_cost_rate = call.rate};
    for (const OfferedSheet* sheet : call.sales) sources.sales.push_back(AttachmentSource{sheet->id});
    if (call.costs != nullptr) sources.costs = AttachmentSource{call.costs->id};
    auto request = fetch_sources(std::move(sources), fetch);
    auto result = request ? analyze_menu(*request) : Result<Json>(std::move(request).take_error());
    if (!result) return outcome(false, "分析未完成：" + result.error(), "错误：" + result.error());
    const SortedJson matrix = tools::menu_matrix().at("matrix");
    tools::ToolCallOutcome done =
        outcome(true, result_line(call, *result, matrix), json_text(model_result(*result, matrix)));
    done.step_data = Json{{"menuAnalysis", std::move(*result)}, {"matrix", matrix}};
    return done;
}

}  // namespace

bool is_spreadsheet_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(file_name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "xlsx" || extension == "xlsm" || extension == "csv";
}

Json menu_tool_definition(std::span<const OfferedSheet> sheets) {
    const Json ids = id_enum(sheets);
    Json properties{
        {"sales",
         {{"type", "array"},
          {"items", {{"type", "string"}, {"enum", ids}}},
          {"description", "菜品销售表（收银系统导出）附件的 id；堂食、外卖等几个销售表一起分析时全部列出"}}},
        {"costs",
         {{"type", "string"}, {"enum", ids}, {"description", "成本表（成本卡或配方表）附件的 id；没有成本表就不填"}}},
        {"defaultCostRate",
         {{"type", "number"},
          {"description",
           "默认食材成本率：没有成本的菜按平均售价的这个比例估算单份成本，用小数表示（0.35 表示 35%），须大于 0 且小于 "
           "1；用户没有说就不填"}}},
    };
    return Json{
        {"type", "function"},
        {"function",
         {{"name", std::string(kMenuToolName)},
          {"description",
           "菜单工程矩阵：用程序读取用户本次附带的菜品销售表和（可选的）成本表，按 Kasavana–Smith "
           "方法算出每道菜的实付份数、"
           "营业收入、平均售价、单份成本、单份毛利、销量占比和所属象限（明星、耕牛、谜题、瘦狗），合计行和无法使用的行"
           "会列出原因。"
           "份数、金额和象限以结果为准，不要自己重新计算。本次提问的表格附件：" +
               sheet_list(sheets) + "。"},
          {"parameters",
           {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", Json::array({"sales"})},
            {"additionalProperties", false}}}}},
    };
}

tools::ToolCallOutcome run_menu_tool_call(std::string_view arguments, std::span<const OfferedSheet> sheets,
                                          const AttachmentFetcher& fetch) {
    if (arguments.size() > tools::kMaxToolArgumentsBytes) {
        return refused("参数过长（超过 " + std::to_string(tools::kMaxToolArgumentsBytes) + " 字节）");
    }
    const bool blank = arguments.find_first_not_of(" \t\r\n") == std::string_view::npos;
    const auto parsed = blank ? Result<Json>(Json::object()) : parse_json(arguments);
    if (!parsed) return refused("参数不是有效的 JSON，应为一个 JSON 对象：{sales, costs?, defaultCostRate?}");
    auto call = read_call(*parsed, sheets);
    if (auto* problems = std::get_if<std::vector<std::string>>(&call)) return refused(join_texts(*problems, "；"));
    try {
        return analysed(std::get<Call>(call), fetch);
    } catch (const std::bad_alloc&) {
        return outcome(false, "分析未完成：表格太大，内存不足", "错误：表格太大，内存不足，请用户拆分后再上传");
    }
}

}  // namespace koripan::menu
