#include "devices/serial/enocean/protocol/chainer.h"

namespace velmor::erp {
namespace {

constexpr Duration kSequenceLifetime = 2s;

}  // namespace

Result<Message> Chainer::ParseChainedMessage(const Erp2Telegram& chunk) {
  if (!chunk.chaining) return Error("chained message requires extended type 0x40");

  const Duration now = clock_.Elapsed();
  std::erase_if(sequences_, [now](const auto& entry) { return entry.second.timeout < now; });

  const ModuleId& originator = chunk.message.originator;
  const auto [entry, is_new] =
      sequences_.try_emplace({originator.ToString(), chunk.chaining->sequence_code});
  Sequence& sequence = entry->second;
  if (is_new) sequence.timeout = now + kSequenceLifetime;
  sequence.Add(*chunk.chaining, chunk.message.data);

  Message message = TRY(sequence.Assemble(originator));
  sequences_.erase(entry);
  return message;
}

void Chainer::Sequence::Add(const Chaining& chaining, std::string_view data) {
  // The last byte of every chunk is its checksum.
  if (!data.empty()) data.remove_suffix(1);

  const bool accepted = pieces.try_emplace(chaining.index, data).second;
  if (accepted && chaining.index == 0) first = chaining;
}

Result<Message> Chainer::Sequence::Assemble(const ModuleId& originator) const {
  if (!first) return Error("first chunk is missing");

  std::string data;
  for (const auto& [index, piece] : pieces) data += piece;

  // Sequence code 0 is reserved, and can carry no data.
  const size_t expected = first->sequence_code == 0 ? 0 : first->total_length;
  if (data.size() < expected) return Error("more chunks are expected to come");
  if (data.size() > expected) return Error("more data than expected is received");

  // Of all teach-ins, only that of a generic profile comes in a chain.
  const Rorg rorg = first->rorg == Rorg::kGpTeachInRequest ? first->rorg : Rorg::kChainedData;
  return Message{originator, rorg, std::move(data)};
}

}  // namespace velmor::erp
