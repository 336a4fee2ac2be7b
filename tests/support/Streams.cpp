#include "tests/support/Streams.h"

#include <algorithm>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/Rc4.h"
#include "firmware/core/SysexStream.h"

Bytes sysexStream(const std::vector<std::size_t>& bodies) {
    Bytes s;
    for (std::size_t m = 0; m < bodies.size(); ++m) {
        s.push_back(kStartOfExclusive);
        s.push_back(0x7D);
        for (std::size_t i = 0; i < bodies[m]; ++i)
            s.push_back(static_cast<unsigned char>((i * 7 + m * 13) & 0x7F));
        s.push_back(kEndOfExclusive);
    }
    return s;
}

std::vector<Bytes> cutStream(const Bytes& stream) {
    std::vector<Bytes> out;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t end = messageEnd(stream.data(), pos, stream.size());
        out.emplace_back(stream.begin() + static_cast<long>(pos),
                         stream.begin() + static_cast<long>(end));
        pos = end;
    }
    return out;
}

Bytes makeContainer(const std::string& header, const Bytes& plain, const std::string& key) {
    Bytes out(kHeaderSize, 0);
    std::copy(header.begin(),
              header.begin() + static_cast<long>(std::min(header.size(), kHeaderSize)),
              out.begin());
    Bytes body = plain;
    if (!body.empty())
        rc4Apply(body.data(), body.size(), reinterpret_cast<const unsigned char*>(key.data()),
                 key.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
