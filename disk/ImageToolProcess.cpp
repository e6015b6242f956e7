/*
 * Starts the tool through a CommandInteractor and passes each output read to onRead while the
 * channel reports the tool running. It then waits for exit and records the exit code.
 */
#include "disk/ImageToolProcess.h"

#include "Share/CommandInteractor.h"
#include "platform/core/Errors.h"

namespace RUVUtil::detail {

SToolRun RunToolProcess(const std::string& commandLine, const std::function<void(const std::string& read)>& onRead) {
  SToolRun run;
  command_interaction::CommandInteractor interactor;
  command_interaction::CommandChannel* channel = interactor.Run(commandLine);
  // A null channel means the start failed, so the last error is read at once.
  if (!channel) {
    run.startError = platform::GetLastError();
    return run;
  }
  run.started = true;
  while (!channel->IsExited()) {
    channel->WaitForOutput(INFINITE);
    onRead(channel->ReadOutput());
  }
  channel->WaitForExit(INFINITE);
  run.exitCode = channel->GetExitCode();
  return run;
}

}  // namespace RUVUtil::detail
