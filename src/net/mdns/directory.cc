/*
 * Keeps what is known of each announced instance and fills it in from one response after another.
 * A pointer record creates an instance, later passes add its host, port, texts and addresses, and
 * Add gives it out once it has both texts and an address. OpenQuestions reads the same state to
 * ask for the gaps.
 */
#include "net/mdns/directory.h"

#include <algorithm>

namespace velmor::mdns {
namespace {

// Anybody on the network can announce anything.
constexpr size_t kMaxInstances = 1024;
// Tested before each instance, whose questions stay together: from 15, three more make 18.
constexpr size_t kMaxQuestions = 16;

bool IsAddress(const Record& record) {
  return record.type == RecordType::kIpv4Address || record.type == RecordType::kIpv6Address;
}

}  // namespace

std::vector<ServiceEntry> Directory::Add(const std::vector<Record>& records) {
  // Records may come in any order, so each kind has a pass of its own.
  for (const Record& record : records) {
    if (record.type == RecordType::kPointer && record.name == service_ &&
        instances_.size() < kMaxInstances) {
      // An instance that is known already keeps its state.
      instances_.try_emplace(record.target);
    }
  }

  for (const Record& record : records) {
    const auto found = instances_.find(record.name);
    // Records of an instance without a pointer so far are dropped; once the pointer arrives,
    // OpenQuestions asks for them again.
    if (found == instances_.end()) continue;
    Instance& instance = found->second;
    if (record.type == RecordType::kService) {
      instance.host = record.target;
      instance.entry.port = record.port;
    } else if (record.type == RecordType::kText) {
      instance.has_texts = true;
      instance.entry.texts = record.texts;
    }
  }

  std::vector<ServiceEntry> completed;
  for (auto& [name, instance] : instances_) {
    if (instance.given) continue;
    std::vector<net::IpAddress>& addresses = instance.entry.addresses;
    if (addresses.empty()) {
      for (const Record& record : records) {
        // An instance without a host matches nothing here, as an empty optional equals no name.
        if (IsAddress(record) && record.name == instance.host) addresses.push_back(record.address);
      }
      // Stable, so that the order of the response holds within each family.
      std::ranges::stable_partition(addresses, &net::IpAddress::IsV4);
    }
    // Addresses are found only through a host, which came together with the port, so neither needs
    // a test of its own.
    instance.given = instance.has_texts && !addresses.empty();
    if (instance.given) completed.push_back(instance.entry);
  }
  return completed;
}

std::vector<Question> Directory::OpenQuestions() const {
  std::vector<Question> questions = {{service_, RecordType::kPointer}};
  for (const auto& [name, instance] : instances_) {
    if (questions.size() >= kMaxQuestions) break;
    if (!instance.has_texts) questions.push_back({name, RecordType::kText});
    if (!instance.host) {
      questions.push_back({name, RecordType::kService});
    } else if (instance.entry.addresses.empty()) {
      questions.push_back({*instance.host, RecordType::kIpv4Address});
      questions.push_back({*instance.host, RecordType::kIpv6Address});
    }
  }
  return questions;
}

}  // namespace velmor::mdns
