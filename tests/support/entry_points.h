// The plug-in's entry points, as a host declares them.
#ifndef QUORVANE_TESTS_SUPPORT_ENTRY_POINTS_H_
#define QUORVANE_TESTS_SUPPORT_ENTRY_POINTS_H_

extern "C" {
int Load(void* request, void* result);
int Unload(void* request, void* result);
int Open(void* request, void* result);
int Close(void* request, void* result);
int Read(void* request, void* result);
int Write(void* request, void* result);
int Seek(void* request, void* result);
int IOCTL(void* request, void* result);
}

#endif  // QUORVANE_TESTS_SUPPORT_ENTRY_POINTS_H_
