// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "terminal.h"

#include "eventually.h"
#include "read_file.h"

#include <optional>
#include <regex>

#include <unistd.h>

using namespace std::chrono_literals;

// Quotes a word for a shell. Within single quotes only the single quote itself is special, so it
// closes the quotes, adds an escaped one and opens them again: it's becomes 'it'\''s', and an
// empty word becomes ''.
std::string quoted(const std::string &word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string quoted_words(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &word : words) {
        if (!out.empty())
            out += ' ';
        out += quoted(word);
    }
    return out;
}

// Starts a tmux server of its own on a socket in the scratch folder, without the user's settings.
// -D keeps it in the foreground, so that it stays this object's child, and setpriv has the kernel
// kill it should its parent die first.
terminal::terminal()
    : scratch_("terminal"), folder_(scratch_.path.string()),
      server_({"setpriv", "--pdeathsig", "KILL", "tmux", "-S", folder_ + "/socket", "-D", "-f",
               "/dev/null"},
              stdin_from::closed())
{
    // A client can connect only once the socket exists.
    eventually([&] { return access((folder_ + "/socket").c_str(), F_OK) == 0; }, 10s);
}

terminal::~terminal()
{
    // Asked to end first, since the wait below would otherwise last its full ten seconds.
    tmux({"kill-server"});
    server_.wait_for_exit();
}

std::string terminal::tmux(const std::vector<std::string> &arguments)
{
    std::vector<std::string> command = {"tmux", "-S", folder_ + "/socket"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    child_process client(command, stdin_from::closed());
    std::string printed;
    // The output is read before the wait, so that a client with much to print does not block on a
    // full pipe.
    while (std::optional<std::string> line = client.read_line())
        printed += *line;
    client.wait_for_exit();
    return printed;
}

void terminal::run(const std::string &command)
{
    // The lone ";" separates two tmux commands sent in one request, so that the pane of a command
    // that ends quickly stays to be read.
    tmux({"new-session", "-d", "-x", "80", "-y", "24", command, ";", "set-option", "-p",
          "remain-on-exit", "on"});
    // Throws if tmux prints no number, as when the session did not start.
    pane_ = std::stoi(tmux({"display-message", "-p", "#{pane_pid}"}));
}

std::string terminal::notes_written() const
{
    return read_file(notes());
}

std::string terminal::screen()
{
    return tmux({"capture-pane", "-p"});
}

void terminal::keys(const std::vector<std::string> &keys)
{
    std::vector<std::string> command = {"send-keys"};
    command.insert(command.end(), keys.begin(), keys.end());
    tmux(command);
}

bool terminal::shows(const std::string &pattern, process_set &seen,
                     std::chrono::milliseconds timeout)
{
    std::regex wanted(pattern);
    return eventually(
        [&] {
            // Noted at every poll, so that processes that come and go while the screen is awaited
            // are mostly caught too.
            note_descendants(pane_, seen);
            last_ = screen();
            return std::regex_search(last_, wanted);
        },
        timeout);
}
