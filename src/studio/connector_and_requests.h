// What the service core calls on the studio side: the connector for `connect`
// and the one-off requests, each answering with its own report.
//
// Run each of them on a strand of its own (co_spawn(make_strand(ctx), ...)).
// Cancelling the connector's coroutine stops it at its next wait.
#pragma once

#include "studio/chat_send.h"
#include "studio/connector.h"
#include "studio/native_probe.h"
#include "studio/webcast_request.h"
