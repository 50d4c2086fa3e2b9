#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace station {

// The outcome of an operation at a module boundary: ok, or an error with a message for the operator's log.
// Messages never carry a secret.
class Status {
public:
    static Status ok() { return Status(); }
    static Status error(QString message) { return Status(std::move(message)); }

    bool isOk() const { return !m_message.has_value(); }
    explicit operator bool() const { return isOk(); }
    // Empty for an ok status.
    QString message() const { return m_message.value_or(QString()); }

private:
    Status() = default;
    explicit Status(QString message) : m_message(std::move(message)) {}

    std::optional<QString> m_message;
};

// A value, or the error that prevented it.
template <typename T>
class StatusOr {
public:
    StatusOr(T value) : m_value(std::move(value)), m_status(Status::ok()) {}  // NOLINT: implicit on purpose
    StatusOr(Status error) : m_status(std::move(error)) {}                    // NOLINT: implicit on purpose

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return m_status; }

    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    T& operator*() & { return *m_value; }
    const T* operator->() const { return &*m_value; }
    T* operator->() { return &*m_value; }

private:
    std::optional<T> m_value;
    Status m_status;
};

}  // namespace station
