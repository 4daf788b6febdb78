/*
 * Builds the fixed reference cards that read no parameters: a seven-row location scorecard, a
 * four-quadrant menu engineering matrix and a list of five pricing strategies. Each function
 * builds its value afresh from literals on every call, so every call returns the same content.
 * Each card carries its Chinese display name under `tool`.
 */
#include "tools/reference_cards.hpp"

#include <string>
#include <vector>

namespace koripan::tools {

namespace {

// One scorecard row; `name` and `weight` point at string literals, so the row never owns their
// text.
struct Dimension {
    const char* name;
    const char* weight;
    // Across the seven rows these add up to `total_max`: 250 + 4 × 150 + 100 + 50 = 1000.
    int max_score;  // the weight applied to the card's 1000 points
    std::vector<std::string> items;
};

}  // namespace

SortedJson location_scorecard() {
    // Each percentage string equals max_score / 10, for example 250 → "25%", so the two members
    // must change together.
    const std::vector<Dimension> dimensions{
        {"人流量", "25%", 250, {"工作日日流量", "周末日流量", "高峰时段分布"}},
        {"可见性", "15%", 150, {"招牌可见距离", "是否需要拐弯到达", "门面宽度"}},
        {"可达性", "15%", 150, {"停车便利性", "公交地铁距离", "步行道通畅度"}},
        {"竞争环境", "15%", 150, {"直接竞品数量及距离", "竞品评分对比", "差异化空间"}},
        {"客群匹配", "15%", 150, {"周边人群画像", "消费能力匹配度", "用餐习惯匹配度"}},
        {"成本合理性", "10%", 100, {"租金单价", "转让费/装修预算", "物业条件"}},
        {"配套设施", "5%", 50, {"排污排烟能力", "电力负荷", "消防合规性"}},
    };
    SortedJson list = SortedJson::array();
    for (const Dimension& dimension : dimensions) {
        SortedJson object{{"name", dimension.name},
                          {"weight", dimension.weight},
                          {"max_score", dimension.max_score},
                          {"items", dimension.items}};
        // The competition row has always carried an empty `width` member;
        // readers of the card may expect it there, and only there.
        if (std::string(dimension.name) == "竞争环境") object["width"] = nullptr;
        list.push_back(std::move(object));
    }
    // The passing and excellent thresholds are points out of `total_max`, here 70% and 85% of
    // 1000.
    return SortedJson{{"tool", "选址打分卡"},
                      {"dimensions", std::move(list)},
                      {"passing_score", 700},
                      {"excellent_score", 850},
                      {"total_max", 1000}};
}

SortedJson menu_matrix() {
    // Builds one cell of the matrix: its Chinese label, the suggested action and a hex display
    // colour.
    const auto quadrant = [](const char* label, const char* action, const char* color) {
        return SortedJson{{"quadrant", label}, {"action", action}, {"color", color}};
    };
    return SortedJson{
        {"tool", "菜单工程矩阵"},
        {"matrix",
         {{"star", quadrant("明星(高利高销)", "重点推广、放在菜单C位、服务员主推", "#22c55e")},
          {"plowhorse", quadrant("耕牛(高利低销)", "优化展示位置、尝试组合销售、调整分量或价格", "#3b82f6")},
          {"puzzle", quadrant("谜题(低利高销)", "微调提价、寻找替代原料降本、考虑是否保留", "#f59e0b")},
          {"dog", quadrant("瘦狗(低利低销)", "果断删除、释放菜单空间和厨房资源", "#ef4444")}}},
        {"tip", "将每道菜的毛利率和销量排名填入矩阵即可自动归类。建议每季度做一次菜单矩阵分析。"},
    };
}

SortedJson pricing_psychology() {
    const auto strategy = [](const char* name, const char* example, const char* theory) {
        return SortedJson{{"name", name}, {"example", example}, {"theory", theory}};
    };
    return SortedJson{
        {"tool", "心理定价器"},
        {"strategies", SortedJson::array({
                           strategy("尾数定价法", "¥29 而不是 ¥30", "左位效应——顾客更注意第一位数字"),
                           strategy("锚点定价法", "设置一个¥128的高价菜作为锚点", "高价锚让其他菜显得便宜"),
                           strategy("套餐捆绑", "单品总价¥95 → 套餐价¥78", "顾客觉得省了17元，实际提高了客单价"),
                           strategy("分级选择", "小份38 / 中份58(推荐) / 大份88", "中间选项被选中的概率最高(60%+)"),
                           strategy("溢价命名", "'和牛'比'牛肉'可多卖300%", "高品质描述词提升感知价值"),
                       })},
    };
}

}  // namespace koripan::tools
