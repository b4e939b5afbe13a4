/* The reference for the intake comparison: xmlrpc-c's Abyss HTTP server with a trivial NewNomikEvent handler
 * (it parses the call and answers an int), listening on loopback only. Built by bench/intake_wrk.sh against
 * Debian's libxmlrpc-core-c3-dev; never part of the station's build.
 *
 *   xmlrpc_c_server PORT
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/server.h>
#include <xmlrpc-c/server_abyss.h>

static xmlrpc_value* newEvent(xmlrpc_env* env, xmlrpc_value* params, void* serverInfo, void* callInfo) {
    (void)params;
    (void)serverInfo;
    (void)callInfo;
    return xmlrpc_int_new(env, 0);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_registry* registry = xmlrpc_registry_new(&env);
    struct xmlrpc_method_info3 method;
    memset(&method, 0, sizeof method);
    method.methodName = "NewNomikEvent";
    method.methodFunction = &newEvent;
    xmlrpc_registry_add_method3(&env, registry, &method);
    if (env.fault_occurred) {
        fprintf(stderr, "registry: %s\n", env.fault_string);
        return 1;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    xmlrpc_server_abyss_parms parms;
    memset(&parms, 0, sizeof parms);
    parms.config_file_name = NULL;
    parms.registryP = registry;
    parms.port_number = (unsigned int)atoi(argv[1]);
    parms.keepalive_timeout = 60;
    parms.keepalive_max_conn = 1000000;
    parms.sockaddr_p = (const struct sockaddr*)&address;
    parms.sockaddrlen = sizeof address;
    parms.max_conn = 64;
    xmlrpc_server_abyss(&env, &parms, XMLRPC_APSIZE(max_conn));
    if (env.fault_occurred) {
        fprintf(stderr, "server: %s\n", env.fault_string);
        return 1;
    }
    return 0;
}
