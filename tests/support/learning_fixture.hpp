// Test fixture base: a fresh data folder with the learning database opened the
// way the startup hook opens it, and the learning commands registered on a
// command surface of its own.
#pragma once

#include <gtest/gtest.h>
#include <iostream>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/http_client.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "learning/commands.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace koripan::testing {

class LearningDatabaseTest : public ::testing::Test, protected CommandHarness {
protected:
    void SetUp() override {
        learning::open_learning_database(learning_slot_, home.env(), out_, err_);
        ASSERT_EQ(err_.str(), "");
        auto slot = learning_slot_.lock();
        ASSERT_TRUE(slot.ok());
        learning_ = **slot;
        ASSERT_NE(learning_, nullptr);
        learning::register_commands(surface, learning_slot_);
    }

    std::filesystem::path folder() const { return home.data_home() / "com.koripan.app"; }

    void exec(const std::string& sql) {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        auto done = (*db)->execute(sql.c_str());
        ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
    }

    static std::vector<std::int64_t> ids(const Result<std::vector<learning::MemoryEntry>>& found) {
        std::vector<std::int64_t> result;
        EXPECT_TRUE(found.ok()) << found.error();
        if (found) {
            for (const auto& entry : *found) result.push_back(entry.id);
        }
        return result;
    }

    Guarded<learning::LearningSlot> learning_slot_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::shared_ptr<learning::LearningState> learning_;
};

}  // namespace koripan::testing
