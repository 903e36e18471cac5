// The router beside the cabinet: interface status and settings, the router address override and
// the Wi-Fi station. Fixture `router`: { lan, wan } status replies (a text: the call rejects with
// it), `configs` (interface id -> get_interface_config reply), `updateReply` (the answer of every
// update_interface_config, default success), `scan` (the scan answer, a text rejects),
// `linkError` (get_current_wifi_connection rejects with it). State `network`: `override` (what
// an update of an id containing "lan" sets and clear_router_ip clears), `link` (what connect_wifi
// sets and disconnect_wifi clears), `updates`, `joins`, `leaves`.

export default function networkAnswers(backend) {
  const { fixtures } = backend;
  const network = { override: null, link: null, updates: [], joins: [], leaves: [] };
  backend.state.network = network;
  const router = () => fixtures.router;
  const replyOrFail = (value) => {
    if (typeof value === 'string') throw value;
    // A copy, as the bridge's JSON is: the page must not see later changes of the fixture.
    return structuredClone(value);
  };

  return {
    get_lan_interface_status: () => replyOrFail(router().lan),
    get_wan_interface_status: () => replyOrFail(router().wan),
    get_router_ip: () => network.override,
    clear_router_ip: () => {
      network.override = null;
      return 'Router IP cleared, using config default';
    },
    get_interface_config: ({ interfaceId }) => {
      backend.requireArgs('get_interface_config', { interfaceId }, { interfaceId: 'string' });
      const reply = router().configs?.[interfaceId];
      if (reply === undefined) return { success: false, errors: [{ code: 404, error: 'Interface not found' }] };
      return replyOrFail(reply);
    },
    update_interface_config: ({ interfaceId, configData }) => {
      backend.requireArgs('update_interface_config', { interfaceId, configData }, { interfaceId: 'string', configData: 'object' });
      network.updates.push({ interfaceId, configData });
      const reply = router().updateReply ?? { success: true, data: { id: interfaceId, ...configData.data } };
      if (typeof reply === 'string') throw reply;
      const address = configData.data?.ipaddr;
      if (reply.success && interfaceId.toLowerCase().includes('lan') && typeof address === 'string' && address !== '') {
        network.override = address;
        // The router now answers on the new address, so its status lists it first.
        const lan = router().lan?.data;
        if (lan && Array.isArray(lan['ipv4-address']) && lan['ipv4-address'][0]) lan['ipv4-address'][0].address = address;
      }
      return reply;
    },
    scan_wifi_networks: () => replyOrFail(router().scan),
    get_current_wifi_connection: () => {
      if (router().linkError) throw router().linkError;
      return network.link;
    },
    connect_wifi: ({ ssid, password, bssid }) => {
      backend.requireArgs('connect_wifi', { ssid, password }, { ssid: 'string', password: 'string' });
      network.joins.push({ ssid, password, bssid });
      const seen = Array.isArray(router().scan) ? router().scan.find((entry) => entry.ssid === ssid) : null;
      network.link = { sta_id: 'wifi_sta_1', ssid, bssid: bssid ?? seen?.bssid ?? '', signal_strength: seen?.signal_strength ?? 0, ip_address: '192.168.8.23' };
      return 'Connected successfully';
    },
    disconnect_wifi: ({ staId }) => {
      backend.requireArgs('disconnect_wifi', { staId }, { staId: 'string' });
      network.leaves.push(staId);
      network.link = null;
      return 'Disconnected successfully';
    },
  };
}
