#include "tools/catalogue.hpp"

#include <array>
#include <string>

namespace koripan::tools {

namespace {

constexpr std::array<ToolDescriptor, 10> kCatalogue{{
    {"cost-calculator", "成本计算器", "财务", "菜品成本、毛利率、售价一键计算", "Calculator"},
    {"rent-roi", "租金ROI测算", "财务", "租金占营收比、健康租金所需营业额", "TrendingUp"},
    {"pricing-psychology", "心理定价器", "营销", "基于心理学的最优定价建议", "DollarSign"},
    {"staff-scheduler", "排班表生成", "人力", "根据客流预测自动生成排班表", "Calendar"},
    {"menu-matrix", "菜单工程矩阵", "产品", "明星/耕牛/谜题/瘦狗四象限分析", "Grid3x3"},
    {"location-scorecard", "选址打分卡", "开店", "7维度21项考察的选址评分", "MapPin"},
    {"breakeven", "盈亏平衡分析", "财务", "固定成本/变动成本/盈亏平衡点", "Scale"},
    {"promotion-planner", "活动策划模板", "营销", "促销活动方案自动生成", "Megaphone"},
    {"inventory-tracker", "库存盘点表", "运营", "标准库存盘点和损耗追踪", "Package"},
    {"recipe-card", "配方卡生成", "出品", "标准配方SOP卡片生成工具", "FileText"},
}};

}  // namespace

std::span<const ToolDescriptor> tool_catalogue() { return kCatalogue; }

Json to_json(const ToolDescriptor& tool) {
    Json object = Json::object();
    object["id"] = std::string(tool.id);
    object["name"] = std::string(tool.name);
    object["category"] = std::string(tool.category);
    object["description"] = std::string(tool.description);
    object["icon"] = std::string(tool.icon);
    return object;
}

}  // namespace koripan::tools
