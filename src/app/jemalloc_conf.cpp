// The release build's allocator settings: jemalloc reads this symbol of the
// program when it starts (linked only where CORVANTIS_ALLOCATOR is jemalloc).
//
// With its background thread on, the pages a flood freed go back to the
// system on the allocator's own clock, whichever thread freed them and
// whether or not that thread allocates again; without it, memory is purged
// only on the way through a later malloc or free of the arena that holds it.
//
// One arena for every thread: the sockets' strand and the game strand hop
// between the two service workers, so with an arena per thread (four per
// core by default) what one worker frees waits in its arena while the other
// takes new pages for the same sizes. Under page floods one arena peaks a
// fifth to a third lower, and the live gift fan-out is no slower
// (bench/README.md, "While the host stops reading").
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
const char* malloc_conf = "background_thread:true,narenas:1";
}
