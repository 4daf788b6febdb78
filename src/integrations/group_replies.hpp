// What a work-group robot's answer means, in the owner's words. The services
// answer HTTP 200 also when they refuse a message and put the refusal in the
// body: `errcode` (WeChat Work, DingTalk) or `code` (Feishu) other than 0,
// with `errmsg` / `msg`. Plain functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/http_client.hpp"
#include "integrations/group_platforms.hpp"

namespace koripan {

struct GroupReply {
    bool ok = false;
    std::string message;        // Chinese: what went wrong and what to do; empty when delivered
    bool rate_limited = false;  // the service refused for sending too often
};

// Reads the outcome of one request. `secrets` (the address, its key, the
// signing secret) are masked wherever they would show in the message.
GroupReply read_group_reply(GroupPlatform platform, const http::Outcome& outcome,
                            const std::vector<std::string>& secrets);

// `text` with every non-empty entry of `secrets` replaced by "***".
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace koripan
