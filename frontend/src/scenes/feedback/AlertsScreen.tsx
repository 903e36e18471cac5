import { Text } from '@mantine/core';
import { es } from '../../text/es';

export function AlertsScreen() {
  return <Text p="xl">{es.alerts.placeholder}</Text>;
}
