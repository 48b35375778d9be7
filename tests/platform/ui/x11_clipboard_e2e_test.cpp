// Reading a picture from the X11 clipboard: under a private Xvfb, another
// client owns the clipboard and answers for "image/png", small pictures at
// once and large ones in pieces, as desktop applications do.

// gtest first: X11's headers define None, a name gtest uses.
#include <gtest/gtest.h>

#include "src/platform/ui/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Owns the clipboard from its own connection and serves `payload` as
// image/png, in pieces of `piece` bytes when it is larger than that.
class ClipboardOwner {
public:
    // The XSync makes the server process the ownership change before the constructor returns, so a
    // reader on another connection finds the owner at once. From the thread's start until it is
    // joined, only serve() uses this connection.
    ClipboardOwner(std::vector<std::uint8_t> payload, std::size_t piece)
        : m_payload(std::move(payload))
        , m_piece(piece)
    {
        m_display = XOpenDisplay(nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_png = XInternAtom(m_display, "image/png", False);
        m_incr = XInternAtom(m_display, "INCR", False);
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XSync(m_display, False);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardOwner()
    {
        // The thread has to be finished before the window and the connection it uses go away.
        m_stop = true;
        m_thread.join();
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

private:
    void serve()
    {
        Window requestor = None;
        Atom property = None;
        std::size_t sent = 0;
        bool incremental = false;
        while (!m_stop) {
            // XNextEvent blocks when the queue is empty, and a blocked thread would never see
            // m_stop, so the loop polls instead.
            if (!XPending(m_display)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest) {
                auto const& request = event.xselectionrequest;
                XSelectionEvent reply {};
                reply.type = SelectionNotify;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.time = request.time;
                // None tells the requestor that the conversion was refused; it stays so for a
                // target other than image/png.
                reply.property = None;
                if (request.target == m_png) {
                    reply.property = request.property;
                    if (m_payload.size() > m_piece) {
                        // Xlib takes data of format 32 as an array of long, even where long has 64
                        // bits.
                        long size = static_cast<long>(m_payload.size());
                        // Deletions on the reader's window are reported here only once selected,
                        // so this comes before the property is written; otherwise the reader's
                        // first deletion, which asks for the first piece, could be missed.
                        XSelectInput(m_display, request.requestor, PropertyChangeMask);
                        XChangeProperty(m_display, request.requestor, request.property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
                        requestor = request.requestor;
                        property = request.property;
                        sent = 0;
                        incremental = true;
                    } else {
                        XChangeProperty(m_display, request.requestor, request.property, m_png, 8, PropModeReplace,
                            m_payload.data(), static_cast<int>(m_payload.size()));
                    }
                }
                // Sent after the property is written, so the data is in place when the reader is
                // notified.
                XSendEvent(m_display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(m_display);
            } else if (event.type == PropertyNotify && incremental && event.xproperty.window == requestor
                && event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
                // The reader took the last piece: the next, or an empty one to end.
                std::size_t n = std::min(m_piece, m_payload.size() - sent);
                // With 700000 bytes and pieces of 65536, ten full pieces carry 655360, an eleventh
                // the last 44640, and then n is 0 and the empty property marks the end.
                XChangeProperty(m_display, requestor, property, m_png, 8, PropModeReplace, m_payload.data() + sent,
                    static_cast<int>(n));
                sent += n;
                if (n == 0)
                    incremental = false;
                XFlush(m_display);
            }
        }
    }

    std::vector<std::uint8_t> m_payload;
    std::size_t m_piece;
    Display* m_display = nullptr;
    Window m_window = None;
    Atom m_clipboard = None, m_png = None, m_incr = None;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown runs even after a skip or a failed assertion here, so it relies on the members'
        // initial values to know what was started.
        if (std::system("command -v Xvfb > /dev/null") != 0)
            GTEST_SKIP() << "Xvfb is needed to read an X11 clipboard";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        m_xvfb = ::fork();
        if (m_xvfb == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb picks a free display and writes its number and a newline to the pipe, so "99"
        // becomes DISPLAY ":99". The parent has closed its own write end, so if Xvfb exits early
        // the read ends and number stays empty instead of blocking.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        // SDL reads both variables when it starts, so they are set first; ClipboardOwner finds the
        // same server through DISPLAY.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        m_window = SDL_CreateWindow("clipboard", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_TRUE(m_window) << SDL_GetError();
    }
    // SDL disconnects before the server is killed, because Xlib by default ends the process when
    // its connection breaks.
    void TearDown() override
    {
        if (m_window)
            SDL_DestroyWindow(m_window);
        SDL_Quit();
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
    }

    // Must stay -1 until a fork succeeds: the check for a positive pid keeps kill() from being
    // called with -1, which would signal every process it may.
    pid_t m_xvfb = -1;
    SDL_Window* m_window = nullptr;
};

std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    // The i / 251 term keeps the bytes from repeating every 256, so lost or swapped pieces show
    // up: byte 0 is 0, but byte 65536, the first of the second piece, is 261 modulo 256 = 5.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST_F(X11Clipboard, ReadsPicturesWholeOrInPieces)
{
    EXPECT_FALSE(ui::x11_clipboard::read_png(m_window, 1 << 20)); // nobody owns the clipboard
    {
        ClipboardOwner owner(pattern(3000), 1 << 16);
        EXPECT_EQ(ui::x11_clipboard::read_png(m_window, 1 << 20), pattern(3000));
    }
    {
        // Larger than one piece but below the 1048576 limit, so this goes through the incremental
        // path; the 3000 bytes above fit in a single property.
        ClipboardOwner owner(pattern(700000), 1 << 16);
        EXPECT_EQ(ui::x11_clipboard::read_png(m_window, 1 << 20), pattern(700000));
        // Beyond the limit the picture is refused, not cut.
        EXPECT_FALSE(ui::x11_clipboard::read_png(m_window, 100000));
    }
}

} // namespace
