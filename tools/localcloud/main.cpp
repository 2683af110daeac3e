// localcloud: the loopback stand-in of the remote services (object storage
// and conversion), so the whole product runs on one machine.
#include <csignal>
#include <cstdio>
#include <iostream>

#include <Poco/Net/SSLManager.h>

#include "options.h"
#include "storage_server.h"

int main(int argc, char** argv) {
    LocalCloudOptions options;
    std::string strError;
    if (!ParseLocalCloudOptions(argc, argv, &options, &strError)) {
        std::cerr << "localcloud: " << strError << "\n" << LocalCloudUsage();
        return 2;
    }
    if (options.showHelp) {
        std::cout << LocalCloudUsage();
        return 0;
    }

    // Peers that hang up must not end the process; shutdown signals are taken
    // by sigwait below, so every server thread starts with them blocked.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    Poco::Net::initializeSSL();

    // ---- conversion endpoint, one-shot CA creation --------------------------
    // `--init-ca DIR` is handled here by the conversion endpoint's code
    // (convert_server.h) and returns before any server starts.
    // --------------------------------------------------------------------------

    CStorageServer storage(options);
    if (!storage.Start(&strError)) {
        std::cerr << "localcloud: storage endpoint: " << strError << "\n";
        return 1;
    }
    std::cout << "storage-port " << storage.GetPort() << std::endl;

    // ---- conversion endpoint --------------------------------------------------
    // Started here unless options.storageOnly: it listens on
    // options.convertPort (0 picks one) and prints "convert-port N".
    // --------------------------------------------------------------------------

    std::cout << "ready" << std::endl;
    int nSignal = 0;
    sigwait(&stopSignals, &nSignal);
    storage.Stop();
    Poco::Net::uninitializeSSL();
    return 0;
}
