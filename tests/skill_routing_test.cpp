// Routing of questions to skills and modules: group order, pairs, defaults
// and the limit of five entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skill_manager/routing.hpp"

namespace {

using koripan::skill_manager::route_question;
using koripan::skill_manager::RouteEntry;

const RouteEntry kSite1{"L1-选址流量评估", "选址模块"};
const RouteEntry kSite2{"L2-千分法选址", "选址模块"};
const RouteEntry kMenu1{"L1-菜单定价策略", "产品模块"};
const RouteEntry kMenu2{"L2-菜单工程矩阵", "产品模块"};
const RouteEntry kCost1{"L1-成本控制系统", "财务模块"};
const RouteEntry kCost2{"L2-库存优化", "财务模块"};
const RouteEntry kPromo{"L1-促销策划", "营销模块"};
const RouteEntry kWm1{"L0-外卖指挥官", "外卖总控"};
const RouteEntry kWm2{"L2-外卖实战技巧172招", "运营模块"};
const RouteEntry kWm3{"L2-新店起号30天手册", "运营模块"};
const RouteEntry kWm4{"L2-美团进阶运营", "运营模块"};
const RouteEntry kWm5{"L2-外卖运营", "营销模块"};
const RouteEntry kRule2{"L1-meituan-rule", "规则合规"};
const RouteEntry kRule3{"L1-taobaoshangou-rule", "规则合规"};
const RouteEntry kRule4{"L1-jd-waimai-rule", "规则合规"};
const RouteEntry kTeam1{"L1-招聘流程", "团队模块"};
const RouteEntry kTeam2{"L2-员工留存", "团队模块"};
const RouteEntry kCrisis{"L1-危机公关基础", "风控模块"};
const RouteEntry kCapital1{"L3-融资谈判", "资本模块"};
const RouteEntry kCapital2{"L3-股权设计", "资本模块"};
const RouteEntry kHotpot{"L2-火锅运营", "品类模块"};
const RouteEntry kBbq{"L2-BBQ运营", "品类模块"};
const RouteEntry kTea{"L2-茶饮运营", "品类模块"};
const RouteEntry kFast{"L2-快餐运营", "品类模块"};
const RouteEntry kDefault1{"L1-QSCV标准", "运营模块"};
const RouteEntry kDefault2{"L1-服务标准", "运营模块"};

const std::vector<RouteEntry> kDefaults{kDefault1, kDefault2};
const std::vector<RouteEntry> kWaimaiFirstFive{kWm1, kWm2, kWm3, kWm4, kWm5};

struct RoutingCase {
    std::string question;
    std::vector<RouteEntry> expected;
};

std::string describe(const std::vector<RouteEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) text += "(" + std::string(entry.skill) + ", " + std::string(entry.module) + ") ";
    return text;
}

TEST(SkillRouting, RoutesQuestionsThroughTheGroupsInOrder) {
    const std::vector<RoutingCase> cases{
        {"你好", kDefaults},
        {"", kDefaults},
        {"我想开个外卖店", kWaimaiFirstFive},
        {"选址和外卖怎么做", {kSite1, kSite2, kWm1, kWm2, kWm3}},
        {"违规被罚了怎么申诉", {kWm1, kRule2, kRule3, kRule4}},
        {"差评太多", {kCrisis}},
        {"恶意差评", kWaimaiFirstFive},
        {"新店开业", kDefaults},
        {"新店起号", kWaimaiFirstFive},
        {"美团推广", {kPromo, kWm1, kWm2, kWm3, kWm4}},
        {"外 卖", kDefaults},
        {"Waimai", kDefaults},
        {"租金太贵", {kSite1, kSite2}},
        {"售价和损耗", {kMenu1, kMenu2, kCost1, kCost2}},
        {"小红书", {kPromo}},
        {"点金计划", kWaimaiFirstFive},
        {"负反馈", kWaimaiFirstFive},
        {"保证金和结算", {kWm1, kRule2, kRule3, kRule4}},
        {"招聘员工", {kTeam1, kTeam2}},
        {"顾客投诉", {kCrisis}},
        {"估值多少", {kCapital1, kCapital2}},
        {"火锅", {kHotpot}},
        {"烧烤", {kBbq}},
        {"咖啡", {kTea}},
        {"简餐", {kFast}},
        // Independent groups add up, and the limit cuts the tail.
        {"火锅烧烤奶茶快餐", {kHotpot, kBbq, kTea, kFast}},
        {"火锅烧烤奶茶快餐团队", {kTeam1, kTeam2, kHotpot, kBbq, kTea}},
        {"选址定价成本", {kSite1, kSite2, kMenu1, kMenu2, kCost1}},
        {"危机融资", {kCrisis, kCapital1, kCapital2}},
    };
    for (const auto& c : cases) {
        const auto entries = route_question(c.question);
        EXPECT_EQ(entries, c.expected) << "question: " << c.question << "\n got: " << describe(entries);
    }
}

TEST(SkillRouting, NeverRepeatsTheCommanderAndNeverExceedsFive) {
    // Groups 5 and 6 both start with the commander; group 5 alone fills the limit.
    const auto entries = route_question("美团违规扣分申诉规则");
    ASSERT_EQ(entries, kWaimaiFirstFive);
    for (const char* question : {"选址菜单成本营销外卖规则员工危机融资火锅烧烤茶饮快餐", "外卖外卖外卖"}) {
        EXPECT_LE(route_question(question).size(), 5u) << question;
    }
}

}  // namespace
