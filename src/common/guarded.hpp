// Guarded<T>: a value behind a mutex that becomes unusable ("poisoned") when an
// exception escapes while the lock is held, so later readers see a clear error
// instead of state that a failed holder may have left half-written.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "common/result.hpp"

namespace koripan {

inline constexpr const char* kPoisonedLockError = "poisoned lock: another task failed inside";

template <class T>
class Guarded;

// Access to the guarded value while the lock is held. If the holder's scope is
// left by an exception, the Guarded value is marked poisoned.
template <class T>
class Locked {
public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;

    ~Locked() {
        if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
            owner_->poisoned_ = true;
        }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

private:
    friend class Guarded<T>;
    Locked(Guarded<T>& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded<T>* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The lock, or the poisoned-lock error when an earlier holder failed inside.
    Result<Locked<T>> lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (poisoned_) {
            return make_error(kPoisonedLockError);
        }
        return Locked<T>(*this, std::move(guard));
    }

    bool is_poisoned() {
        std::lock_guard<std::mutex> guard(mutex_);
        return poisoned_;
    }

private:
    friend class Locked<T>;
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace koripan
