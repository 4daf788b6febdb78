// A keyring held in a map that outlives the store using it, so a second store
// over the same map is "the app after a restart"; `available` false answers
// every call as a desktop without a Secret Service does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "integrations/secret_store.hpp"

namespace koripan::testing {

struct FakeKeyringData {
    std::map<std::string, std::string> secrets;
    bool available = true;
};

class FakeKeyring final : public Keyring {
public:
    explicit FakeKeyring(std::shared_ptr<FakeKeyringData> data) : data_(std::move(data)) {}
    Result<void> store(const std::string& key, const std::string& value) override {
        if (!data_->available) return make_error("The name org.freedesktop.secrets was not provided");
        data_->secrets[key] = value;
        return {};
    }
    Result<std::optional<std::string>> lookup(const std::string& key) override {
        if (!data_->available) return make_error("The name org.freedesktop.secrets was not provided");
        const auto found = data_->secrets.find(key);
        if (found == data_->secrets.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    Result<void> remove(const std::string& key) override {
        data_->secrets.erase(key);
        return {};
    }

private:
    std::shared_ptr<FakeKeyringData> data_;
};

}  // namespace koripan::testing
