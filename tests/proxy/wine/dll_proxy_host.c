/* A host of ZarvComm.dll for the real-proxy runs under wine: loads the DLL by path,
 * connects through an HTTP proxy that asks for integrated authentication, and checks
 * that the login request arrives at a quote-server stand-in of our own behind the proxy.
 *
 *   zarv_dll_proxy_host DLLPATH PROXYPORT USER PASSWORD DOMAIN
 *
 * The proxy listens on 127.0.0.1 and is named localhost (its service "HTTP/localhost").
 * Exit status: 0 connected and the server saw our bytes; 1 Zarvup_Connect gave -31
 * (authentication failed); 3 anything else. The password is never printed. */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarvcomm.h"

typedef int(ZARV_CALL* InitializeFn)(DataCallback, ConnectInfo*);
typedef int(ZARV_CALL* ConnectFn)(ConnectInfo*);
typedef int(ZARV_CALL* DisConnectFn)(void);

static int ZARV_CALL OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  (void)msgType;
  (void)packetID;
  (void)profile;
  (void)packet;
  return 0;
}

static int Finish(int code, const char* why, int rc) {
  printf("%s (Zarvup_Connect %d)\n", why, rc);
  fflush(stdout);
  return code;
}

int main(int argc, char** argv) {
  WSADATA wsa;
  SOCKET listener, server;
  struct sockaddr_in la;
  int laLen = (int)sizeof(la);
  HMODULE dll;
  InitializeFn initialize;
  ConnectFn connect_;
  DisConnectFn disconnect;
  ConnectInfo info;
  fd_set ready;
  struct timeval tv;
  char buf[256];
  int rc, got;

  if (argc < 6) return Finish(3, "usage: zarv_dll_proxy_host DLLPATH PROXYPORT USER PASSWORD DOMAIN", 0);
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Finish(3, "WSAStartup failed", 0);

  /* The quote-server stand-in: it only has to see the login request arrive. */
  listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  memset(&la, 0, sizeof(la));
  la.sin_family = AF_INET;
  la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET || bind(listener, (struct sockaddr*)&la, sizeof(la)) != 0 ||
      listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr*)&la, &laLen) != 0) {
    return Finish(3, "listener failed", 0);
  }

  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) return Finish(3, "LoadLibraryA failed", 0);
  initialize = (InitializeFn)(void (*)(void))GetProcAddress(dll, "Zarvup_Initialize");
  connect_ = (ConnectFn)(void (*)(void))GetProcAddress(dll, "Zarvup_Connect");
  disconnect = (DisConnectFn)(void (*)(void))GetProcAddress(dll, "Zarvup_DisConnect");
  if (initialize == NULL || connect_ == NULL || disconnect == NULL)
    return Finish(3, "an export is missing", 0);

  memset(&info, 0, sizeof(info));
  info.AddressCount = 1;
  snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", (unsigned)ntohs(la.sin_port));
  snprintf(info.userName, sizeof(info.userName), "%s", "wine-peer");
  info.proxyType = 1;
  snprintf(info.proxyHost, sizeof(info.proxyHost), "%s", "localhost");
  snprintf(info.proxyPort, sizeof(info.proxyPort), "%s", argv[2]);
  snprintf(info.proxyUser, sizeof(info.proxyUser), "%s", argv[3]);
  snprintf(info.proxyPassword, sizeof(info.proxyPassword), "%s", argv[4]);
  snprintf(info.proxyDomain, sizeof(info.proxyDomain), "%s", argv[5]);

  if (initialize(OnData, &info) != 0) return Finish(3, "Zarvup_Initialize failed", 0);
  rc = connect_(&info);
  SecureZeroMemory(info.proxyPassword, sizeof(info.proxyPassword));
  if (rc == ZARV_E_PROXY_AUTH) {
    disconnect();
    FreeLibrary(dll);
    return Finish(1, "proxy authentication failed", rc);
  }
  if (rc != 0) return Finish(3, "Zarvup_Connect failed", rc);

  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  tv.tv_sec = 15;
  tv.tv_usec = 0;
  if (select(0, &ready, NULL, NULL, &tv) != 1) return Finish(3, "the proxy never reached the server", rc);
  server = accept(listener, NULL, NULL);
  FD_ZERO(&ready);
  FD_SET(server, &ready);
  tv.tv_sec = 15;
  got = 0;
  if (server != INVALID_SOCKET && select(0, &ready, NULL, NULL, &tv) == 1)
    got = recv(server, buf, sizeof(buf), 0);
  if (got <= 0) return Finish(3, "no request arrived through the tunnel", rc);

  disconnect();
  closesocket(server);
  closesocket(listener);
  FreeLibrary(dll);
  WSACleanup();
  return Finish(0, "authenticated; the login request came through the tunnel", rc);
}
