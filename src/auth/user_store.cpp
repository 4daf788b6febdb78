#include "auth/user_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/data_dir.hpp"
#include "common/decode.hpp"
#include "common/error_text.hpp"
#include "common/json.hpp"
#include "common/json_parse.hpp"
#include "common/private_files.hpp"
#include "common/utf8.hpp"

namespace koripan::auth {

namespace {

constexpr unsigned kOwnerOnly = 0600;
// Far above any real store (a user is a few hundred bytes), low enough that a
// stray file put in its place is refused instead of read into memory.
constexpr std::size_t kMaxUsersBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxSessionBytes = 64 * 1024;

std::string os_error(int error_number) { return std::strerror(error_number); }

// Messages about the store name types, never values: a value may be a
// password hash.
Error wrong_type(const Json& value, std::string_view expected) {
    return make_error("invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected));
}

Result<StoredUser> decode_user(const Json& value) {
    if (!value.is_object()) return wrong_type(value, "a map");
    StoredUser user;
    const std::pair<const char*, std::string*> members[] = {
        {"id", &user.id},
        {"email", &user.email},
        {"name", &user.name},
        {"password", &user.password},
        {"created_at", &user.created_at},
    };
    for (const auto& [name, target] : members) {
        const auto member = value.find(name);
        if (member == value.end()) return decode::missing_field(name);
        if (!member->is_string()) return wrong_type(*member, "a string for `" + std::string(name) + "`");
        *target = member->get<std::string>();
    }
    return user;
}

Result<std::vector<StoredUser>> parse_users(const std::string& text) {
    // The parser's message never quotes the file, which may hold a password hash.
    auto parsed = parse_json(text);
    if (!parsed) return std::move(parsed).take_error();
    const Json& document = *parsed;
    if (!document.is_array()) return wrong_type(document, "a sequence");
    std::vector<StoredUser> users;
    users.reserve(document.size());
    for (const Json& element : document) {
        auto user = decode_user(element);
        if (!user) return std::move(user).take_error();
        users.push_back(std::move(*user));
    }
    return users;
}

Json to_json(const StoredUser& user) {
    Json out = Json::object();
    out["id"] = user.id;
    out["email"] = user.email;
    out["name"] = user.name;
    out["password"] = user.password;
    out["created_at"] = user.created_at;
    return out;
}

// Two-space indentation, non-ASCII written as UTF-8, no final line feed. Fails
// only on text that is not valid UTF-8.
Result<std::string> render(const Json& document) {
    try {
        return document.dump(2);
    } catch (const Json::exception& e) {
        return make_error("序列化失败: " + std::string(e.what()));
    }
}

// An exclusive advisory lock on a small lock file beside users.json, held for
// one read-modify-write of the store. It serialises writers in this process
// and in any other instance sharing the folder (flock works on network home
// folders too when the file is open for writing); closing releases it.
class StoreLock {
public:
    static Result<StoreLock> acquire(const std::filesystem::path& folder) {
        const std::filesystem::path path = folder / ".users.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly);
        if (fd < 0) return make_error("写入用户数据失败: " + os_error(errno), ErrorCode::kStorage);
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return make_error("写入用户数据失败: " + os_error(saved), ErrorCode::kStorage);
        }
        return StoreLock(fd);
    }
    StoreLock(StoreLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    StoreLock& operator=(StoreLock&&) = delete;
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit StoreLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

Result<AddOutcome> add_user_unless_email_taken(const Environment& env, const StoredUser& user) {
    auto path = users_path(env);
    if (!path) return std::move(path).take_error();
    auto lock = StoreLock::acquire(path->parent_path());
    if (!lock) return std::move(lock).take_error();

    auto users = load_users(env);
    if (!users) return std::move(users).take_error();
    for (const StoredUser& existing : *users) {
        if (existing.email == user.email) return AddOutcome::email_taken;
    }
    users->push_back(user);

    Json document = Json::array();
    for (const StoredUser& stored : *users) document.push_back(to_json(stored));
    auto text = render(document);
    if (!text) return std::move(text).take_error();
    if (auto written = write_file_atomically(*path, *text, kOwnerOnly); !written) {
        return prefixed("写入用户数据失败: ", std::move(written).take_error(), ErrorCode::kStorage);
    }
    return AddOutcome::added;
}

UserInfo to_user_info(const StoredUser& user) {
    return UserInfo{user.id, user.email, user.name, std::nullopt, user.created_at};
}

Result<std::filesystem::path> users_path(const Environment& env) {
    auto folder = data_dir(env);
    if (!folder) return std::move(folder).take_error();
    return *folder / "users.json";
}

Result<std::filesystem::path> session_path(const Environment& env) {
    auto folder = data_dir(env);
    if (!folder) return std::move(folder).take_error();
    return *folder / "session.json";
}

Result<std::vector<StoredUser>> load_users(const Environment& env) {
    auto path = users_path(env);
    if (!path) return std::move(path).take_error();
    auto text = read_regular_file(*path, kMaxUsersBytes);
    if (!text) return prefixed("读取用户数据失败: ", std::move(text).take_error(), ErrorCode::kStorage);
    if (!text->has_value()) return std::vector<StoredUser>();
    if (!is_valid_utf8(**text)) {
        return make_error("读取用户数据失败: the file is not valid UTF-8 text", ErrorCode::kCorruptFile);
    }
    auto users = parse_users(**text);
    if (!users) return prefixed("解析用户数据失败: ", std::move(users).take_error(), ErrorCode::kCorruptFile);
    return users;
}

Result<void> save_session(const Environment& env, const SessionData& session) {
    auto path = session_path(env);
    if (!path) return std::move(path).take_error();
    Json document = Json::object();
    document["user_id"] = session.user_id;
    document["token"] = session.token;
    auto text = render(document);
    if (!text) return std::move(text).take_error();
    if (auto written = write_file_atomically(*path, *text, kOwnerOnly); !written) {
        return make_error("写入session失败: " + written.error());
    }
    return {};
}

std::optional<SessionData> read_session(const Environment& env) {
    auto path = session_path(env);
    if (!path) return std::nullopt;
    auto text = read_regular_file(*path, kMaxSessionBytes);
    if (!text || !text->has_value()) return std::nullopt;
    const auto document = parse_json(**text);
    if (!document || !document->is_object()) return std::nullopt;
    auto user_id = decode::string_field(*document, "user_id");
    auto token = decode::string_field(*document, "token");
    if (!user_id || !token) return std::nullopt;
    return SessionData{std::move(*user_id), std::move(*token)};
}

Result<void> remove_stale_temporaries(const Environment& env) {
    auto path = users_path(env);
    if (!path) return std::move(path).take_error();
    // Under the store's lock no writer of this or another instance is between
    // writing a temporary and renaming it, so every one left is from a crash.
    auto lock = StoreLock::acquire(path->parent_path());
    if (!lock) return std::move(lock).take_error();
    if (auto removed = remove_temporaries_of(*path); !removed) return removed;
    auto session = session_path(env);
    if (!session) return std::move(session).take_error();
    return remove_temporaries_of(*session);
}

}  // namespace koripan::auth
