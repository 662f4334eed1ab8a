// The JSON form in which the API gives out a syslog message.

#pragma once

#include "services/logs/syslog/message.h"
#include "value/record.h"

template <>
struct velmor::Codec<velmor::logs::SyslogMessage> {
  static void Write(Output& output, const logs::SyslogMessage& message);
  static bool IsEmpty(const logs::SyslogMessage&) { return false; }
};
