#include <csignal>

#include "app/app.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"

int main()
{
    // A write to a pipe whose reader has gone (a recorder that already ended) must answer EPIPE
    // rather than end the kiosk; children get the default back when they start.
    std::signal(SIGPIPE, SIG_IGN);
    tarvo::logging::install(tarvo::logging::Output::Stdout);
    tarvo::shell::ShellOptions options;
    options.assets = tarvo::shell::embedded_assets();
    options.register_commands = tarvo::app::register_commands;
    options.setup = tarvo::app::setup;
#ifdef TARVO_DEV_SERVER_URL
    options.dev_server_url = TARVO_DEV_SERVER_URL;
#endif
    int code = tarvo::shell::run(std::move(options));
    tarvo::app::shutdown();
    return code;
}
