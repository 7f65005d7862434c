// TInetRequest: the shared steps of inet_exchange.h over the platform's exchange.
#include "qvex/crash/upload/inet_request.h"

#include "qvex/crash/upload/inet_exchange.h"

namespace qvex::crash {

int32_t TInetRequest(const char* host, const char* path, const void* body, uint32_t length,
                     DynBuf& reply, OwnedStr& error, uint32_t options) {
  return TInetRequestWith(RunInetExchange, host, path, body, length, reply, error, options);
}

}  // namespace qvex::crash
