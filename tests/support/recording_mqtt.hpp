/*
 * Requests that are accepted go into in-memory lists, and tests read those lists back as copies.
 * One mutex covers the lists and the refusal settings, so a test may change or inspect them while
 * other threads send. Refusals are looked up before anything is recorded, so a refused request
 * leaves no trace in the lists.
 */
#pragma once

// An MqttClient that records what it is asked to send; it can be told to refuse.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doors/mqtt_client.hpp"

namespace tarvo::testing {

class RecordingMqttClient final : public doors::MqttClient {
public:
    struct Publish {
        std::string topic;
        std::string payload;
        doors::QoS qos = doors::QoS::AtMostOnce;
        bool retain = false;
    };
    struct Subscription {
        std::string topic;
        doors::QoS qos = doors::QoS::AtMostOnce;
    };

    Result<void> publish(std::string topic, std::string payload, doors::QoS qos, bool retain) override
    {
        std::lock_guard lock(m_mutex);
        // The topic's own error wins: with both kinds of refusal set, a publish on this topic
        // reports the topic's text. The lookup must come before `topic` is moved into the record.
        if (auto found = m_failing_topics.find(topic); found != m_failing_topics.end())
            return fail_text(found->second);
        if (m_failure)
            return fail_text(*m_failure);
        m_published.push_back(Publish { std::move(topic), std::move(payload), qos, retain });
        return {};
    }

    Result<void> subscribe(std::string topic, doors::QoS qos) override
    {
        std::lock_guard lock(m_mutex);
        // Topic refusals are not consulted here, so a topic given to `fail_topic` can still be
        // subscribed to.
        if (m_failure)
            return fail_text(*m_failure);
        m_subscriptions.push_back(Subscription { std::move(topic), qos });
        return {};
    }

    // Every later request fails with `error` (nothing: succeeds again).
    void fail_with(std::optional<std::string> error)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(error);
    }

    // Publishes on `topic` fail with `error`.
    void fail_topic(std::string topic, std::string error)
    {
        std::lock_guard lock(m_mutex);
        // A second call for the same topic replaces its error.
        m_failing_topics[std::move(topic)] = std::move(error);
    }

    std::vector<Publish> published() const
    {
        std::lock_guard lock(m_mutex);
        return m_published;
    }

    std::vector<Subscription> subscriptions() const
    {
        std::lock_guard lock(m_mutex);
        return m_subscriptions;
    }

    // Forgets the records but keeps the refusals in force.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_published.clear();
        m_subscriptions.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_failure;
    std::map<std::string, std::string> m_failing_topics;
    std::vector<Publish> m_published;
    std::vector<Subscription> m_subscriptions;
};

} // namespace tarvo::testing
