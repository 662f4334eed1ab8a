#include "automation/components/registration.h"

#include "automation/components/aws/aws.h"
#include "automation/components/bindings/bindings.h"
#include "automation/components/box/box.h"
#include "automation/components/cameras/cameras.h"
#include "automation/components/cast/cast.h"
#include "automation/components/claude/claude.h"
#include "automation/components/csv/csv.h"
#include "automation/components/excel/excel.h"
#include "automation/components/files/files.h"
#include "automation/components/flow/flow.h"
#include "automation/components/gemini/gemini.h"
#include "automation/components/google/google.h"
#include "automation/components/lan/lan.h"
#include "automation/components/matrix/matrix.h"
#include "automation/components/messaging/messaging.h"
#include "automation/components/microsoft/microsoft.h"
#include "automation/components/mqtt/mqtt.h"
#include "automation/components/network/network.h"
#include "automation/components/openai/openai.h"
#include "automation/components/passing/passing.h"
#include "automation/components/reading_store/reading_store.h"
#include "automation/components/serial_devices/serial_devices.h"
#include "automation/components/shaping/shaping.h"
#include "automation/components/soracom/soracom.h"
#include "automation/components/sound/sound.h"
#include "automation/components/specification.h"
#include "automation/components/sql/sql.h"
#include "automation/components/text/text.h"
#include "automation/engine/functions.h"
#include "automation/functions/library.h"

namespace velmor::action {

std::vector<Family> Families() {
  // One to a line, so that changes merge.
  // clang-format off
  return {
      FlowFamily(),
      ShapingFamily(),
      PassingFamily(),
      TextFamily(),
      CastFamily(),
      BindingFamily(),
      SerialDeviceFamily(),
      MatrixFamily(),
      LanFamily(),
      CameraFamily(),
      SoundFamily(),
      FileFamily(),
      NetworkFamily(),
      MqttFamily(),
      CsvFamily(),
      ReadingStoreFamily(),
      SqlFamily(),
      MessagingFamily(),
      AwsFamily(),
      ExcelFamily(),
      GoogleFamily(),
      MicrosoftFamily(),
      BoxFamily(),
      SoracomFamily(),
      OpenAIFamily(),
      ClaudeFamily(),
      GeminiFamily(),
  };
  // clang-format on
}

Status LoadPackage(ManagerOptions& options) {
  for (const Family& family : Families()) TRY(options.registry.Regist(family.kinds));

  std::vector<expression::FunctionGroup> groups = functions::Library();
  groups.push_back(ExecFunctions());
  options.language = expression::Language(groups);

  options.specification = [] { return FullSpec(Families()); };
  return {};
}

}  // namespace velmor::action
