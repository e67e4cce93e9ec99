/* libnice's ICE agent as the remote side of our ICE tests, on loopback only.
 *
 *   nice_peer <controlling 0|1> <regular|aggressive|lite> <udp|tcp> <seconds>
 *
 * One stream of two components, gathered on 127.0.0.1 only. When gathering is done it prints its
 * session description as "SDP <line>" lines ended by "SDP-END". Standard input gives it the other
 * side's description: its lines, then "END" (answered with "PARSED <candidates>"); "RESTART"
 * restarts the agent (new credentials) and prints the new description. Reports: "STATE <component>
 * <state name>", "SELECTED <component> <local ip:port> <remote ip:port>", "RECV <component>
 * <octets in hex>" for data, which it echoes back on the same component. It exits after the given time, or
 * when its standard input closes. */
#include <nice/agent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GMainLoop *loop;
static NiceAgent *agent;
static guint stream;
static GString *input;

static void PrintSdp(void)
{
    gchar *sdp = nice_agent_generate_local_sdp(agent);
    gchar **lines = g_strsplit(sdp, "\n", -1);
    for (gchar **l = lines; *l != NULL; ++l) {
        if (**l != '\0') printf("SDP %s\n", g_strchomp(*l));
    }
    printf("SDP-END\n");
    fflush(stdout);
    g_strfreev(lines);
    g_free(sdp);
}

static void GatheringDone(NiceAgent *a, guint s, gpointer data)
{
    (void)a, (void)s, (void)data;
    PrintSdp();
}

static void StateChanged(NiceAgent *a, guint s, guint component, guint state, gpointer data)
{
    (void)a, (void)s, (void)data;
    printf("STATE %u %s\n", component, nice_component_state_to_string(state));
    fflush(stdout);
}

static void Selected(NiceAgent *a, guint s, guint component, NiceCandidate *local, NiceCandidate *remote, gpointer data)
{
    (void)a, (void)s, (void)data;
    gchar l[NICE_ADDRESS_STRING_LEN], r[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&local->addr, l);
    nice_address_to_string(&remote->addr, r);
    printf("SELECTED %u %s:%u %s:%u\n", component, l, nice_address_get_port(&local->addr), r, nice_address_get_port(&remote->addr));
    fflush(stdout);
}

static void Received(NiceAgent *a, guint s, guint component, guint len, gchar *buf, gpointer data)
{
    (void)data;
    printf("RECV %u ", component);
    for (guint i = 0; i < len; ++i) printf("%02x", (unsigned)(guchar)buf[i]);
    printf("\n");
    fflush(stdout);
    nice_agent_send(a, s, component, len, buf);
}

static gboolean Input(GIOChannel *channel, GIOCondition condition, gpointer data)
{
    (void)condition, (void)data;
    gchar *line = NULL;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return FALSE;
    }
    if (line == NULL) return TRUE;
    g_strchomp(line);
    if (strcmp(line, "END") == 0) {
        const int n = nice_agent_parse_remote_sdp(agent, input->str);
        printf("PARSED %d\n", n);
        fflush(stdout);
        g_string_truncate(input, 0);
    } else if (strcmp(line, "RESTART") == 0) {
        nice_agent_restart(agent);
        PrintSdp();
    } else {
        g_string_append(input, line);
        g_string_append_c(input, '\n');
    }
    g_free(line);
    return TRUE;
}

static gboolean TimeUp(gpointer data)
{
    (void)data;
    g_main_loop_quit(loop);
    return FALSE;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: nice_peer <controlling 0|1> <regular|aggressive|lite> <udp|tcp> <seconds>\n");
        return 2;
    }
    const gboolean controlling = atoi(argv[1]) != 0;
    NiceAgentOption flags = NICE_AGENT_OPTION_NONE;
    if (strcmp(argv[2], "regular") == 0) flags = NICE_AGENT_OPTION_REGULAR_NOMINATION;
    if (strcmp(argv[2], "lite") == 0) flags = NICE_AGENT_OPTION_LITE_MODE;
    const gboolean tcp = strcmp(argv[3], "tcp") == 0;
    const int seconds = atoi(argv[4]);

    loop = g_main_loop_new(NULL, FALSE);
    input = g_string_new(NULL);
    agent = nice_agent_new_full(NULL, NICE_COMPATIBILITY_RFC5245, flags);
    g_object_set(agent, "controlling-mode", controlling, "ice-udp", !tcp, "ice-tcp", tcp, "upnp", FALSE,
                 "keepalive-conncheck", FALSE, NULL);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    nice_agent_add_local_address(agent, &address);
    stream = nice_agent_add_stream(agent, 2);
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(GatheringDone), NULL);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(StateChanged), NULL);
    g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(Selected), NULL);
    for (guint c = 1; c <= 2; ++c) nice_agent_attach_recv(agent, stream, c, NULL, Received, NULL);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, Input, NULL);
    g_timeout_add_seconds(seconds > 0 ? (guint)seconds : 30, TimeUp, NULL);
    if (!nice_agent_gather_candidates(agent, stream)) {
        fprintf(stderr, "gathering failed\n");
        return 1;
    }
    g_main_loop_run(loop);
    g_io_channel_unref(in);
    g_object_unref(agent);
    g_string_free(input, TRUE);
    g_main_loop_unref(loop);
    return 0;
}
