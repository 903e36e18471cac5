import { describe, expect, it } from 'vitest';
import { invalidAddresses, isIpv4, isNetmask } from './ipv4';
import { wanAddressFields } from './WanSettingsScreen';

describe('IPv4 address', () => {
  it.each([
    ['192.168.1.1', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['10.0.0.17', true],
    ['999.1.1', false],
    ['192.168.1', false],
    ['192.168.1.1.1', false],
    ['192.168.1.', false],
    ['.192.168.1', false],
    ['192.168.1.256', false],
    ['192.168.1.-1', false],
    ['192.168.1.+1', false],
    ['192.168.01.1', false],
    ['192.168.1.1 ', false],
    [' 192.168.1.1', false],
    ['192.168.1.1a', false],
    ['192.168..1', false],
    ['1e2.1.1.1', false],
    ['0x10.1.1.1', false],
    ['１.1.1.1', false],
    ['', false],
  ])('%j: %s', (text, valid) => {
    expect(isIpv4(text)).toBe(valid);
  });
});

describe('netmask', () => {
  it.each([
    ['255.255.255.0', true],
    ['255.255.255.255', true],
    ['255.255.240.0', true],
    ['255.128.0.0', true],
    ['0.0.0.0', true],
    ['255.255.255.252', true],
    ['255.0.255.0', false],
    ['255.255.255.1', false],
    ['0.255.255.255', false],
    ['255.255.254.255', false],
    ['255.255.255', false],
    ['255.255.255.256', false],
    ['24', false],
  ])('%j: %s', (text, valid) => {
    expect(isNetmask(text)).toBe(valid);
  });
});

describe('the address fields a form sends', () => {
  const form = { proto: 'static' as const, ipaddr: '10.0.0.2', netmask: '255.255.255.0', gateway: '10.0.0.1', broadcast: '', dns: ['8.8.8.8', ''] };

  it.each([
    ['a valid static form', {}, {}],
    ['a wrong address, mask and gateway', { ipaddr: '10.0.0', netmask: '255.0.255.0', gateway: '10.0.0.300' }, { ipaddr: 'address', netmask: 'netmask', gateway: 'address' }],
    ['a blank broadcast and blank DNS entries are not addresses', { broadcast: '  ', dns: ['', ' '] }, {}],
    ['a broadcast that is written is checked', { broadcast: '10.0.0.999' }, { broadcast: 'address' }],
    ['each DNS entry by its place in the list', { dns: ['8.8.8.8', '', 'dns.google', '1.1.1.1 '] }, { 'dns-2': 'address', 'dns-3': 'address' }],
    ['a blank address is refused, not skipped', { ipaddr: '' }, { ipaddr: 'address' }],
    ['DHCP sends no address', { proto: 'dhcp' as const, ipaddr: 'nonsense' }, {}],
  ])('%s', (_, change, invalid) => {
    expect(invalidAddresses(wanAddressFields({ ...form, ...change }))).toEqual(invalid);
  });
});
