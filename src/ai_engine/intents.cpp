#include "ai_engine/intents.hpp"

#include <array>
#include <vector>

namespace koripan::ai_engine {

namespace {

struct IntentRow {
    std::vector<std::string_view> keywords;
    Intent intent;
};

// Tested in order; the first row with a contained keyword wins, even when a
// later row has more keywords in the question.
const std::array<IntentRow, 11> kIntentRows{{
    {{"选址", "开店", "位置"}, {"意图识别：选址评估", "位置 + 人流量 + 可达性 + 聚客点分析"}},
    {{"菜单", "定价", "价格"}, {"意图识别：菜单工程策略", "定价心理学 + 菜单矩阵 + 贡献毛利 + 外卖菜单设计"}},
    {{"成本", "毛利", "食材"}, {"意图识别：成本控制系统", "食材成本追踪 + 损耗管理 + 供应商ABC分类"}},
    {{"营销", "推广", "抖音", "小红书"}, {"意图识别：营销渠道策略", "抖音/大众点评 + 私域流量 + 裂变传播"}},
    {{"外卖", "美团", "淘宝闪购", "京东外卖", "京东秒送", "京东到家", "即时零售", "外卖运营", "外卖单量", "外卖评分",
      "被限流", "被降权", "被扣分", "刷单", "外卖违规", "外卖入驻", "上外卖", "多平台", "纯外卖"},
     {"意图识别：外卖专家总调度", "L0外卖指挥官→自动分发美团/淘宝闪购/京东对应规则+运营Skill"}},
    {{"规则", "违规", "处罚", "申诉", "扣分", "限流", "保证金", "抽成", "账期", "结算", "食安检查"},
     {"意图识别：平台规则咨询", "美团/淘宝闪购/京东平台规则查询 + 违规应对 + 申诉支持"}},
    {{"员工", "团队", "招聘"}, {"意图识别：团队管理框架", "招聘流程 + KSF薪酬设计 + 留存SOP"}},
    {{"加盟", "连锁", "扩张"}, {"意图识别：加盟扩张规划", "直营vs加盟决策 + 标准化 + 控制体系"}},
    {{"融资", "股权", "投资"}, {"意图识别：资本运作全案", "融资谈判 + 股权设计 + 估值方法"}},
    {{"火锅"}, {"意图识别：火锅品类运营", "火锅专项：锅底、蘸料、翻台率优化"}},
    {{"茶饮", "奶茶"}, {"意图识别：茶饮品类运营", "奶茶：配方研发、成本控制、季节性轮换"}},
}};

constexpr Intent kGeneralIntent{"意图识别：综合咨询分析", "多维度餐厅经营分析，使用专家知识库进行全方位诊断"};

constexpr std::array<std::string_view, 9> kCalculationKeywords{
    "成本", "毛利", "利润", "定价", "租金", "营业额", "ROI", "盈亏", "投资回报",
};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

Intent recognise_intent(std::string_view question) {
    for (const IntentRow& row : kIntentRows) {
        for (std::string_view keyword : row.keywords) {
            if (contains(question, keyword)) return row.intent;
        }
    }
    return kGeneralIntent;
}

bool needs_calculation(std::string_view question) {
    for (std::string_view keyword : kCalculationKeywords) {
        if (contains(question, keyword)) return true;
    }
    return false;
}

}  // namespace koripan::ai_engine
