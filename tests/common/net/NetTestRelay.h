/*
 * Accepts a single client, connects on to the server and passes frames along with one thread for
 * each direction. Run carries client frames and applies actions and the hold; the thread it starts
 * copies server frames back unchanged. The test steers both through atomics and reads the recorded
 * bytes under m_Lock.
 */
#pragma once
// A frame-aware relay between a client and a server on loopback: records
// every frame of each direction and can replay or damage one on demand.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatSocket.h"

class NetTestRelay {
public:
    // An action is used up by the next client frame that is not held. A replay sends the previous
    // frame again just ahead of the current one.
    enum Action { None, FlipNextClientFrame, ReplayLastClientFrame, DropNextClientFrame };

    explicit NetTestRelay(std::uint16_t serverPort) : m_ServerPort(serverPort)
    {
        int e = 0;
        // Port 0 lets the system pick a free port, so it can be read only after Listen.
        m_Listen.Listen(0, true, &e);
        m_Port = m_Listen.GetLocalPort();
        m_Thread = std::thread([this] { Run(); });
    }
    ~NetTestRelay()
    {
        m_Stop = true;
        m_Listen.Shutdown();
        m_Client.Shutdown();
        m_Server.Shutdown();
        // The shutdowns above wake blocked reads. This thread is joined first because it is the
        // one that assigns m_Back.
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Back.joinable())
            m_Back.join();
    }
    std::uint16_t GetPort() const { return m_Port; }
    void SetAction(Action a) { m_Action = a; }
    // After frames more client frames, nothing reaches the server any
    // more; both connections stay open (a stalled network).
    void HoldAfter(int frames) { m_HoldAfter = frames; }
    // Every byte that crossed the relay, both directions.
    std::vector<std::uint8_t> Captured()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Bytes;
    }
    std::size_t CapturedSize()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Bytes.size();
    }

private:
    static bool ReadFrame(PlatSocket &s, std::vector<std::uint8_t> &f)
    {
        f.resize(12);
        int e = 0;
        if (!s.RecvAll(f.data(), 12, 30000, &e))
            return false;
        // The length is little-endian; the cast keeps the top byte from being shifted into an
        // int's sign bit.
        std::uint32_t len = f[8] | (f[9] << 8) | (f[10] << 16) | (std::uint32_t(f[11]) << 24);
        f.resize(12 + len);
        return s.RecvAll(f.data() + 12, len, 30000, &e);
    }
    void Record(const std::vector<std::uint8_t> &f)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Bytes.insert(m_Bytes.end(), f.begin(), f.end());
    }
    void Run()
    {
        int e = 0;
        while (!m_Stop && !m_Listen.Accept(&m_Client, 100, &e)) {
        }
        if (m_Stop || !m_Server.Connect("127.0.0.1", m_ServerPort, 2000, &e))
            return;
        m_Back = std::thread([this] {
            std::vector<std::uint8_t> f;
            while (ReadFrame(m_Server, f)) {
                Record(f);
                int e2 = 0;
                if (!m_Client.SendAll(f.data(), f.size(), 30000, &e2))
                    break;
            }
            m_Client.Shutdown();
        });
        std::vector<std::uint8_t> f, last;
        while (ReadFrame(m_Client, f)) {
            Record(f);
            // HoldAfter(2) passes two frames and then swallows the rest, still recording them; the
            // initial -1 never holds.
            int hold = m_HoldAfter.load();
            if (hold == 0)
                continue;
            if (hold > 0)
                m_HoldAfter = hold - 1;
            Action a = m_Action.exchange(None);
            // The middle of a frame over 40 bytes lies past the 12-byte header, so the length
            // stays intact.
            if (a == FlipNextClientFrame && f.size() > 40)
                f[f.size() / 2] ^= 0x01;
            if (a == DropNextClientFrame) {
                // A dropped frame is kept, so a later replay can still deliver it.
                last = f;
                continue;
            }
            if (a == ReplayLastClientFrame && !last.empty() && !m_Server.SendAll(last.data(), last.size(), 30000, &e))
                break;
            if (!m_Server.SendAll(f.data(), f.size(), 30000, &e))
                break;
            last = f;
        }
        // A held network does not tell the server that the client went.
        if (m_HoldAfter != 0)
            m_Server.Shutdown();
    }

    std::uint16_t m_ServerPort;
    std::uint16_t m_Port = 0;
    PlatSocket m_Listen, m_Client, m_Server;
    std::thread m_Thread, m_Back;
    std::atomic<bool> m_Stop{false};
    std::atomic<Action> m_Action{None};
    std::atomic<int> m_HoldAfter{-1};
    std::mutex m_Lock;
    std::vector<std::uint8_t> m_Bytes;
};
