// Private heaps. Each heap keeps its blocks on a list of its own, so that
// HeapDestroy frees everything still in it, as Windows does.
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "w32internal.h"

namespace {

const uint32_t heapMagic = 0x48656170;  // "Heap"

struct Block {
  Block* previous;
  Block* next;
  size_t size;
  size_t padding;  // keeps the data 16-byte aligned on 64-bit hosts
};

struct Heap {
  uint32_t magic;
  DWORD options;
  SIZE_T maximum;
  SIZE_T inUse;
  Block* blocks;
  std::mutex lock;
};

Heap* HeapOf(HANDLE handle) {
  Heap* heap = static_cast<Heap*>(handle);
  return heap && heap->magic == heapMagic ? heap : nullptr;
}

Block* BlockOf(Heap* heap, void* memory) {
  for (Block* block = heap->blocks; block; block = block->next)
    if (reinterpret_cast<char*>(block + 1) == memory) return block;
  return nullptr;
}

void Unlink(Heap* heap, Block* block) {
  if (block->previous)
    block->previous->next = block->next;
  else
    heap->blocks = block->next;
  if (block->next) block->next->previous = block->previous;
}

void Link(Heap* heap, Block* block) {
  block->previous = nullptr;
  block->next = heap->blocks;
  if (heap->blocks) heap->blocks->previous = block;
  heap->blocks = block;
}

HANDLE HeapCreateImpl(DWORD options, SIZE_T initial, SIZE_T maximum) {
  if (maximum != 0 && initial > maximum) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Heap* heap = new Heap;
  heap->magic = heapMagic;
  heap->options = options;
  heap->maximum = maximum;
  heap->inUse = 0;
  heap->blocks = nullptr;
  return heap;
}

// A block asked of no heap (a NULL handle, or one destroyed) is an access
// violation on Windows, which ends the process: so here too, loudly, so that
// a test sees it instead of a quiet failure.
[[noreturn]] void NoHeap(const char* call, HANDLE handle) {
  fprintf(stderr, "w32layer: %s on no heap (%p): an access violation on Windows\n", call, handle);
  abort();
}

LPVOID HeapAllocImpl(HANDLE handle, DWORD flags, SIZE_T bytes) {
  Heap* heap = HeapOf(handle);
  if (!heap) NoHeap("HeapAlloc", handle);
  std::lock_guard<std::mutex> hold(heap->lock);
  if (heap->maximum != 0 && heap->inUse + bytes > heap->maximum) return nullptr;
  Block* block = static_cast<Block*>(malloc(sizeof(Block) + (bytes ? bytes : 1)));
  if (!block) return nullptr;
  block->size = bytes;
  if (flags & HEAP_ZERO_MEMORY) memset(block + 1, 0, bytes);
  Link(heap, block);
  heap->inUse += bytes;
  return block + 1;
}

LPVOID HeapReAllocImpl(HANDLE handle, DWORD flags, LPVOID memory, SIZE_T bytes) {
  Heap* heap = HeapOf(handle);
  if (!heap) NoHeap("HeapReAlloc", handle);
  if (!memory) return nullptr;
  std::lock_guard<std::mutex> hold(heap->lock);
  Block* old = BlockOf(heap, memory);
  if (!old) return nullptr;
  if (heap->maximum != 0 && heap->inUse - old->size + bytes > heap->maximum) return nullptr;
  Block* block = static_cast<Block*>(malloc(sizeof(Block) + (bytes ? bytes : 1)));
  if (!block) return nullptr;
  size_t kept = old->size < bytes ? old->size : bytes;
  memcpy(block + 1, old + 1, kept);
  if ((flags & HEAP_ZERO_MEMORY) && bytes > kept)
    memset(reinterpret_cast<char*>(block + 1) + kept, 0, bytes - kept);
  block->size = bytes;
  heap->inUse = heap->inUse - old->size + bytes;
  Unlink(heap, old);
  free(old);
  Link(heap, block);
  return block + 1;
}

BOOL HeapFreeImpl(HANDLE handle, DWORD, LPVOID memory) {
  Heap* heap = HeapOf(handle);
  if (!heap) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!memory) return TRUE;  // freeing nothing succeeds, as on Windows
  std::lock_guard<std::mutex> hold(heap->lock);
  Block* block = BlockOf(heap, memory);
  if (!block) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->inUse -= block->size;
  Unlink(heap, block);
  free(block);
  return TRUE;
}

BOOL HeapDestroyImpl(HANDLE handle) {
  Heap* heap = HeapOf(handle);
  if (!heap) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (Block* block = heap->blocks; block;) {
    Block* next = block->next;
    free(block);
    block = next;
  }
  heap->magic = 0;
  delete heap;
  return TRUE;
}

}  // namespace

HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum) {
  return W32Invoke("HeapCreate", HeapCreateImpl, static_cast<HANDLE>(nullptr), options, initial, maximum);
}
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return W32Invoke("HeapAlloc", HeapAllocImpl, static_cast<LPVOID>(nullptr), heap, flags, bytes);
}
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  return W32Invoke("HeapReAlloc", HeapReAllocImpl, static_cast<LPVOID>(nullptr), heap, flags, memory, bytes);
}
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  return W32Invoke("HeapFree", HeapFreeImpl, FALSE, heap, flags, memory);
}
BOOL WINAPI HeapDestroy(HANDLE heap) { return W32Invoke("HeapDestroy", HeapDestroyImpl, FALSE, heap); }
