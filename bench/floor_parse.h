#pragma once

// The floor of a poll reply: zlib inflate and a pugixml parse of the same
// bytes, nothing else, in memory kept from call to call as a bare program
// would keep it. The floor so pays for no fresh memory and no allocator,
// whatever the program asks of the C library for its own buffers.

#include <QByteArray>
#include <QScopeGuard>

#include <pugixml.hpp>
#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

// One block handed out in order and taken back whole before each parse.
class FloorArena
{
public:
    static void *allocate(std::size_t size)
    {
        size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        if (s_used + size > s_block.size())
            return nullptr;
        void *memory = s_block.data() + s_used;
        s_used += size;
        return memory;
    }
    static void deallocate(void *) {}
    static void reset(std::size_t capacity)
    {
        if (s_block.size() < capacity)
            s_block.resize(capacity);
        s_used = 0;
    }

private:
    static inline std::vector<char> s_block;
    static inline std::size_t s_used = 0;
};

// Whether the bytes inflated and parsed. The first call for a larger reply
// also grows the kept memory: time the best of several calls.
inline bool inflateAndParseInKeptMemory(const QByteArray &deflated)
{
    static std::string plain;
    const pugi::allocation_function programAllocate = pugi::get_memory_allocation_function();
    const pugi::deallocation_function programDeallocate = pugi::get_memory_deallocation_function();
    pugi::set_memory_management_functions(FloorArena::allocate, FloorArena::deallocate);
    const auto restore = qScopeGuard([&] { pugi::set_memory_management_functions(programAllocate, programDeallocate); });

    if (plain.size() < std::size_t(deflated.size()) * 4)
        plain.resize(std::size_t(deflated.size()) * 4);
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    std::size_t used = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (used == plain.size())
            plain.resize(plain.size() * 2);
        stream.next_out = reinterpret_cast<Bytef *>(plain.data() + used);
        stream.avail_out = uInt(plain.size() - used);
        status = inflate(&stream, Z_NO_FLUSH);
        used = plain.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    FloorArena::reset(used * 4);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(plain.data(), used);
    return status == Z_STREAM_END && parsed;
}
