// A stand-in for the converter whose behaviour its input file scripts, for what the real one
// cannot show on demand. The script has a [probe] and a [convert] section, one command a line:
//   print TEXT   writes TEXT at once; \n \r \t \\ \0 and \xHH are escapes
//   bytes N      writes N letters at once
//   sleep MS     waits
//   handover     waits until the program has taken everything written so far: once the pipe
//                is empty it writes SCRIPT.written.K and waits for the test's SCRIPT.go.K,
//                which the test writes after a monitor tick that left nothing unread
//   output N     writes N bytes into the output file (the last argument)
//   socket       puts a socket where the output file should be: it exists but cannot be opened
//   unrunnable   takes the run bits off its own file, so that its next start fails
//   exit CODE    ends with that code (the default is 0)
// It never reads its standard input.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == '0')
            out += '\0';
        else if (c == 'x' && i + 2 < text.size() + 1) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void writeAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(1, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            std::exit(9);
        done += static_cast<std::size_t>(wrote);
    }
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Writes then wait for the program, not for the clock: each write lands in a tick of its own.
void handover(const std::string& script, int& handovers)
{
    const auto stepDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int waiting = 0;
    while (::ioctl(1, FIONREAD, &waiting) == 0 && waiting > 0 &&
           std::chrono::steady_clock::now() < stepDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string step = std::to_string(++handovers);
    std::ofstream(script + ".written." + step).put('1');
    while (!exists(script + ".go." + step) && std::chrono::steady_clock::now() < stepDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char** argv)
{
    std::string script;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-i")
            script = argv[i + 1];
    }
    const bool converting = argc > 3;
    const std::string output = argv[argc - 1];
    std::ifstream in(script);
    if (!in) {
        writeAll("fake converter: no script\n");
        return 1;
    }
    const std::string wanted = converting ? "[convert]" : "[probe]";
    bool inSection = false;
    int handovers = converting ? 1000 : 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inSection = line == wanted;
            continue;
        }
        if (!inSection || line.empty())
            continue;
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "print") {
            writeAll(unescape(argument));
        } else if (command == "bytes") {
            std::string letters(std::stoul(argument), 'a');
            for (std::size_t i = 0; i < letters.size(); ++i)
                letters[i] = static_cast<char>('a' + i % 26);
            writeAll(letters);
        } else if (command == "handover") {
            handover(script, handovers);
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argument)));
        } else if (command == "output") {
            std::ofstream file(output, std::ios::binary | std::ios::trunc);
            file << std::string(std::stoul(argument), 'm');
        } else if (command == "socket") {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            output.copy(address.sun_path, sizeof address.sun_path - 1);
            // In place of the empty file the program reserved there.
            ::unlink(output.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return 8;
        } else if (command == "unrunnable") {
            if (::chmod(argv[0], S_IRUSR | S_IWUSR) != 0)
                return 7;
        } else if (command == "exit") {
            return std::stoi(argument);
        }
    }
    return 0;
}
