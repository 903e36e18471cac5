import { ActionIcon, Box, type MantineSize } from '@mantine/core';
import { IconSearch, IconX } from '@tabler/icons-react';
import { KeyboardInput } from './keyboard/KeyboardInput';
import { RESULTS_FIELD } from './keyboard/inSight';

interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  clearLabel: string;
  size?: MantineSize;
}

/** The selectors' search box, typed on the on-screen keyboard, with a touch-sized clear button. */
export function SearchField({ value, onChange, placeholder, clearLabel, size = 'lg' }: SearchFieldProps) {
  return (
    <Box className="selector-search">
      <KeyboardInput
        size={size}
        radius="xl"
        placeholder={placeholder}
        aria-label={placeholder}
        {...{ [RESULTS_FIELD]: '' }}
        value={value}
        onChange={(event) => onChange(event.currentTarget.value)}
        leftSection={<IconSearch size={22} />}
        rightSectionWidth={56}
        rightSection={
          value ? (
            <ActionIcon size={48} variant="subtle" color="gray" radius="xl" aria-label={clearLabel} onClick={() => onChange('')}>
              <IconX size={22} />
            </ActionIcon>
          ) : null
        }
      />
    </Box>
  );
}
