/*
 * Keeps released block buffers in a mutex-guarded list and moves their storage in and out by swap
 * and move, so no block bytes are copied. Give stores a buffer only between Enter and the last
 * matching Leave, and Take hands back the most recently stored one.
 */
#include "common/net/QLX_NetBlockPool.h"

#include <mutex>

#include "common/net/QLX_NetTransport.h"

namespace {

std::mutex g_Lock;
std::vector<std::vector<std::uint8_t>> g_Idle;
std::size_t g_Limit = 4;
std::size_t g_Users = 0;

bool IsBlockBuffer(const std::vector<std::uint8_t> &buf)
{
    // The upper bound keeps a few oversized buffers from pinning far more memory than the limit
    // suggests.
    return buf.capacity() >= QLX_NET_BLOCK_SIZE && buf.capacity() <= 2 * std::size_t(QLX_NET_BLOCK_SIZE);
}

} // namespace

void QLX_NetBlockPool::Take(std::vector<std::uint8_t> *buf)
{
    if (buf->capacity() >= QLX_NET_BLOCK_SIZE)
        return;
    std::lock_guard<std::mutex> guard(g_Lock);
    if (g_Idle.empty())
        return;
    // The swap puts the caller's smaller storage in the list's last element, which pop_back then
    // frees.
    buf->swap(g_Idle.back());
    g_Idle.pop_back();
    // Drops the old contents but keeps the capacity, which is what the caller came for.
    buf->clear();
}

void QLX_NetBlockPool::Give(std::vector<std::uint8_t> *buf)
{
    std::vector<std::uint8_t> drop;
    drop.swap(*buf);
    if (!IsBlockBuffer(drop))
        return;
    std::lock_guard<std::mutex> guard(g_Lock);
    if (g_Users == 0 || g_Idle.size() >= g_Limit)
        return;  // freed outside the lock, as drop goes
    g_Idle.push_back(std::move(drop));
}

void QLX_NetBlockPool::Enter()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    ++g_Users;
}

void QLX_NetBlockPool::Leave()
{
    // Declared before the guard, so it is destroyed after the lock is released and the freeing
    // holds up no other stream.
    std::vector<std::vector<std::uint8_t>> drop;
    std::lock_guard<std::mutex> guard(g_Lock);
    // Testing g_Users first keeps an extra Leave from wrapping the count below zero.
    if (g_Users && --g_Users == 0)
        drop.swap(g_Idle);
}

void QLX_NetBlockPool::SetLimit(std::size_t buffers)
{
    std::vector<std::vector<std::uint8_t>> drop;
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Limit = buffers;
    while (g_Idle.size() > g_Limit) {
        drop.push_back(std::move(g_Idle.back()));
        g_Idle.pop_back();
    }
}

std::size_t QLX_NetBlockPool::GetIdle()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return g_Idle.size();
}
