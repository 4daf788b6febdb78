#include "skill_manager/routing.hpp"

#include <array>

namespace koripan::skill_manager {

namespace {

// A single word, or a pair of words that must both occur (anywhere) in the question.
struct Keyword {
    std::string_view word;
    std::string_view also = {};
};

struct RouteGroup {
    std::vector<Keyword> keywords;
    std::vector<RouteEntry> entries;
};

constexpr RouteEntry kWaimaiCommander{"L0-外卖指挥官", "外卖总控"};

const std::array<RouteGroup, 13> kRouteGroups{{
    {{{"选址"}, {"租金"}, {"人流"}}, {{"L1-选址流量评估", "选址模块"}, {"L2-千分法选址", "选址模块"}}},
    {{{"菜单"}, {"定价"}, {"售价"}}, {{"L1-菜单定价策略", "产品模块"}, {"L2-菜单工程矩阵", "产品模块"}}},
    {{{"成本"}, {"毛利"}, {"损耗"}}, {{"L1-成本控制系统", "财务模块"}, {"L2-库存优化", "财务模块"}}},
    {{{"营销"}, {"推广"}, {"小红书"}}, {{"L1-促销策划", "营销模块"}}},
    {{{"外卖"},     {"美团"},         {"淘宝闪购"}, {"京东外卖"},     {"京东秒送"}, {"京东到家"}, {"即时零售"},
      {"外卖运营"}, {"外卖单量"},     {"外卖评分"}, {"被限流"},       {"被降权"},   {"被扣分"},   {"刷单"},
      {"外卖违规"}, {"外卖入驻"},     {"上外卖"},   {"新店", "外卖"}, {"起号"},     {"螺旋递增"}, {"压力测试"},
      {"点金"},     {"推广", "美团"}, {"补单"},     {"差评", "恶意"}, {"负反馈"}},
     {kWaimaiCommander,
      {"L2-外卖实战技巧172招", "运营模块"},
      {"L2-新店起号30天手册", "运营模块"},
      {"L2-美团进阶运营", "运营模块"},
      {"L2-外卖运营", "营销模块"},
      {"L1-外卖基础(三大平台)", "运营模块"}}},
    {{{"规则"},
      {"违规"},
      {"处罚"},
      {"申诉"},
      {"扣分"},
      {"限流"},
      {"保证金"},
      {"抽成"},
      {"账期"},
      {"结算"},
      {"食安检查"}},
     {kWaimaiCommander,
      {"L1-meituan-rule", "规则合规"},
      {"L1-taobaoshangou-rule", "规则合规"},
      {"L1-jd-waimai-rule", "规则合规"}}},
    {{{"员工"}, {"团队"}, {"招聘"}}, {{"L1-招聘流程", "团队模块"}, {"L2-员工留存", "团队模块"}}},
    {{{"危机"}, {"差评"}, {"投诉"}}, {{"L1-危机公关基础", "风控模块"}}},
    {{{"融资"}, {"股权"}, {"估值"}}, {{"L3-融资谈判", "资本模块"}, {"L3-股权设计", "资本模块"}}},
    {{{"火锅"}}, {{"L2-火锅运营", "品类模块"}}},
    {{{"烧烤"}}, {{"L2-BBQ运营", "品类模块"}}},
    {{{"茶饮"}, {"奶茶"}, {"咖啡"}}, {{"L2-茶饮运营", "品类模块"}}},
    {{{"快餐"}, {"简餐"}}, {{"L2-快餐运营", "品类模块"}}},
}};

constexpr std::array<RouteEntry, 2> kDefaultEntries{{
    {"L1-QSCV标准", "运营模块"},
    {"L1-服务标准", "运营模块"},
}};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool matches(std::string_view question, const RouteGroup& group) {
    for (const Keyword& keyword : group.keywords) {
        if (contains(question, keyword.word) && (keyword.also.empty() || contains(question, keyword.also))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<RouteEntry> route_question(std::string_view question) {
    std::vector<RouteEntry> entries;
    entries.reserve(kMaxRouteEntries);
    for (const RouteGroup& group : kRouteGroups) {
        if (entries.size() >= kMaxRouteEntries) break;  // later groups could only be cut off
        if (!matches(question, group)) continue;
        for (const RouteEntry& entry : group.entries) {
            if (entries.size() == kMaxRouteEntries) break;
            entries.push_back(entry);
        }
    }
    if (entries.empty()) entries.assign(kDefaultEntries.begin(), kDefaultEntries.end());
    return entries;
}

}  // namespace koripan::skill_manager
