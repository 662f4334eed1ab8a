// The kind MQTTPublish, which sends each payload as a message to an outside broker.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family MqttFamily();

}  // namespace velmor::action
