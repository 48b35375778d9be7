// vuma-chat: the chat and call application. It sets up the shared-content
// store and hands its launch description to the framework, which runs it.

#include "src/core/chat_launch.h"
#include "src/platform/shell/large_pages.h"
#include "src/platform/shell/launch.h"

int main()
{
    shell::start_with_large_pages();
    core::configure_blob_store();
    return shell::run_or_exit(core::chat_launch_description());
}
